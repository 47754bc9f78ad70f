/*
 * Works out the per-user directories from the environment and tightens permissions on what they
 * hold. user_dirs only builds paths; keep_private creates the directories and walks them.
 */
#include "paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// $NAME when it is an absolute path, else $HOME/<fallback>, as the XDG base directory rules say.
fs::path base_dir(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An empty or relative value counts as unset.
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / fallback;
}

// Takes group and other bits away; never adds any.
void restrict_mode(const fs::path& path, bool directory) {
  struct stat st {};
  // lstat looks at the link itself; chmod would follow it and change the target.
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
  // A directory gets exactly 0700, while a file keeps at most its owner's read and write bits:
  // 0755 becomes 0600, 0444 becomes 0400.
  mode_t wanted = directory ? S_IRWXU : (st.st_mode & (S_IRUSR | S_IWUSR));
  if ((st.st_mode & 07777) != wanted) chmod(path.c_str(), wanted);
}

}  // namespace

UserDirs user_dirs(std::string_view identifier) {
  std::string id(identifier);
  return UserDirs{base_dir("XDG_DATA_HOME", ".local/share") / id, base_dir("XDG_CACHE_HOME", ".cache") / id,
                  base_dir("XDG_STATE_HOME", ".local/state") / id / "logs"};
}

Status keep_private(const std::vector<fs::path>& dirs) {
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
    restrict_mode(dir, true);
    // An error during the walk ends it for this directory only and does not change the returned
    // status.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_symlink(ec)) continue;
      // Runs before the iterator steps into a subdirectory, so the owner's access is already in
      // place when it is opened.
      restrict_mode(it->path(), it->is_directory(ec));
    }
  }
  return ok_status();
}

}  // namespace velmora
