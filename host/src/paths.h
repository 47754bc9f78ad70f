// The per-user directories of the application, named by its identifier under the XDG base
// directories. Computed once at start; plain values, any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace velmora {

struct UserDirs {
  std::filesystem::path data;   // web view storage ($XDG_DATA_HOME/<id>)
  std::filesystem::path cache;  // web view cache and the HTTP cookie jar ($XDG_CACHE_HOME/<id>)
  std::filesystem::path logs;   // $XDG_STATE_HOME/<id>/logs

  std::filesystem::path cookie_file() const { return cache / ".cookies"; }
};

UserDirs user_dirs(std::string_view identifier);

}  // namespace velmora
