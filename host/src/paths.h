// The per-user directories of the application, named by its identifier under the XDG base
// directories, and keeping them private: they hold the accounts session (web view storage, the
// web view's cookies, the native cookie jar). Computed once at start; plain values, any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "velmora/result.h"

namespace velmora {

struct UserDirs {
  std::filesystem::path data;   // web view storage ($XDG_DATA_HOME/<id>)
  std::filesystem::path cache;  // web view cache and the HTTP cookie jar ($XDG_CACHE_HOME/<id>)
  std::filesystem::path logs;   // $XDG_STATE_HOME/<id>/logs

  std::filesystem::path cookie_file() const { return cache / ".cookies"; }
  // Every directory the application owns, the parent of `logs` included.
  std::vector<std::filesystem::path> owned() const { return {data, cache, logs.parent_path(), logs}; }
};

UserDirs user_dirs(std::string_view identifier);

// Creates each directory (mode 0700) and brings what an earlier version left in them to 0700 for
// directories and 0600 for files; symbolic links are left alone. Fails only when a directory
// cannot be created.
Status keep_private(const std::vector<std::filesystem::path>& dirs);

}  // namespace velmora
