// Downloads of the page (a report's "Download Markdown"): WebKit hands the shell each download,
// and the shell asks the desktop's save dialog where it goes, starting in the user's download
// folder with the page's suggested name. Under --automation the file is saved straight into the
// download folder, under a free name, so a test can read it back. GTK main thread only.
#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// The name to save under (safe_file_name: length and characters limited).
std::string download_file_name(std::string_view suggested);

// The user's download folder (XDG), else ~/Downloads.
std::filesystem::path download_folder();

// `name` in `folder`, or "stem (2).ext", "stem (3).ext", … when that file exists.
std::filesystem::path free_destination(const std::filesystem::path& folder, const std::string& name);

// Handles every download of `context`. `parent` (borrowed; must outlive the context's
// downloads) is the save dialog's parent window; a saved file gets mode 0666 less `user_umask`.
void install_download_handler(WebKitWebContext* context, GtkWindow* parent, bool automation, mode_t user_umask);

}  // namespace velmora
