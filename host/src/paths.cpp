#include "paths.h"

#include <cstdlib>

namespace velmora {
namespace {

// $NAME when it is an absolute path, else $HOME/<fallback>, as the XDG base directory rules say.
std::filesystem::path base_dir(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback;
}

}  // namespace

UserDirs user_dirs(std::string_view identifier) {
  std::string id(identifier);
  return UserDirs{base_dir("XDG_DATA_HOME", ".local/share") / id, base_dir("XDG_CACHE_HOME", ".cache") / id,
                  base_dir("XDG_STATE_HOME", ".local/state") / id / "logs"};
}

}  // namespace velmora
