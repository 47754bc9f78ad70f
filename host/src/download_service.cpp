/*
 * Chooses where each WebKit download is saved and what mode the file ends up with.
 * install_download_handler ties one DownloadHandler to the web context; every download that starts
 * gets its own signal handlers, which share that object. Deciding the destination cleans the
 * suggested name, then takes a free name under automation or asks the user. When the download
 * finishes its mode is set, and when it fails the error is logged unless it was a cancel.
 */
#include "download_service.h"

#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include <memory>
#include <system_error>

#include "file_name.h"

namespace velmora {

namespace {

constexpr const char* kDialogTitle = "Save file";

// Shared by all downloads of one context and not changed after install_download_handler fills it
// in; parent is borrowed.
struct DownloadHandler {
  GtkWindow* parent;
  bool automation;
  mode_t file_mode;  // what the user's own umask gives a new file
};

// WebKit is given the destination as a URI, so characters such as blanks must be escaped. A path
// that cannot be converted gives an empty string.
std::string uri_of(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// Asks the user where to save; empty when they cancel.
std::filesystem::path ask_destination(GtkWindow* parent, const std::filesystem::path& folder, const std::string& name) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(kDialogTitle, parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  std::filesystem::path chosen;
  // Runs a nested main loop until the dialog closes, so other GTK events are still handled while
  // this call waits.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    // The chooser can accept without a local file name; chosen then stays empty and the caller
    // treats it as a cancel.
    if (file) chosen = file;
    g_free(file);
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* handler = static_cast<DownloadHandler*>(data);
  // A missing suggestion becomes an empty one, for which safe_file_name returns "download".
  const std::string name = download_file_name(suggested ? suggested : "");
  const std::filesystem::path folder = download_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);

  std::filesystem::path destination;
  // Nobody is there to confirm a replacement in this mode, so a name not yet in use is picked and
  // overwriting is not switched on.
  if (handler->automation) {
    destination = free_destination(folder, name);
  } else {
    destination = ask_destination(handler->parent, folder, name);
    if (destination.empty()) {
      spdlog::info("download: {} not saved (cancelled)", name);
      webkit_download_cancel(download);
      // TRUE tells WebKit that the signal has been dealt with, here by cancelling.
      return TRUE;
    }
    // The dialog has asked before replacing an existing file.
    webkit_download_set_allow_overwrite(download, TRUE);
  }
  webkit_download_set_destination(download, uri_of(destination).c_str());
  spdlog::info("download: saving {}", destination.string());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_decide_destination), data);
  // The app's own files are private; a saved download gets the mode the user's files usually have.
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer data) {
                     const gchar* uri = webkit_download_get_destination(d);
                     gchar* file = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
                     // The mode is set once the file is complete, because WebKit creates it under
                     // the process's umask and not the user's.
                     if (file) chmod(file, static_cast<DownloadHandler*>(data)->file_mode);
                     g_free(file);
                   }),
                   data);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, gpointer) {
                     // A cancel in the dialog ends here too; it is not a failure worth a warning.
                     if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
                       spdlog::warn("download: failed: {}", error ? error->message : "unknown error");
                     }
                   }),
                   nullptr);
}

}  // namespace

std::string download_file_name(std::string_view suggested) { return safe_file_name(suggested); }

std::filesystem::path download_folder() {
  const gchar* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib returns null when the desktop names no download folder; the home directory's "Downloads"
  // then stands in.
  if (xdg && *xdg) return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

std::filesystem::path free_destination(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path candidate = folder / name;
  const std::filesystem::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  // Counting starts at 2 because the plain name is the first. If "report.md" and "report (2).md"
  // exist, the result is "report (3).md". Only the last extension is split off, so "a.tar.gz"
  // becomes "a.tar (2).gz".
  for (int n = 2; std::filesystem::exists(candidate); ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

void install_download_handler(WebKitWebContext* context, GtkWindow* parent, bool automation, mode_t user_umask) {
  // A umask of 022 gives 0666 & ~022 = 0644; execute bits are never set.
  auto* handler = new DownloadHandler{parent, automation, static_cast<mode_t>(0666 & ~user_umask)};
  // The handler lives as long as the context that calls it.
  g_object_set_data_full(G_OBJECT(context), "velmora-download-handler", handler,
                         [](gpointer data) { delete static_cast<DownloadHandler*>(data); });
  g_signal_connect(context, "download-started", G_CALLBACK(&on_download_started), handler);
}

}  // namespace velmora
