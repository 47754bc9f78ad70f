// The per-user directories hold the accounts session: after start-up nobody but the user may read
// anything in them, whatever modes an earlier version (or the web view) left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "paths.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write(const fs::path& p, mode_t mode) {
  std::ofstream(p) << "secret";
  chmod(p.c_str(), mode);
}

TEST(KeepPrivate, OpenModesLeftBehindAreClosedAtStart) {
  fs::path root = fs::temp_directory_path() / ("velmora-dirs-" + std::to_string(::getpid()));
  fs::remove_all(root);
  UserDirs dirs{root / "data/org.tessarine.agent", root / "cache/org.tessarine.agent",
                root / "state/org.tessarine.agent/logs"};
  // What a web view and an older version left: world-readable storage and cookie files.
  fs::create_directories(dirs.data / "localstorage");
  chmod(dirs.data.c_str(), 0755);
  chmod((dirs.data / "localstorage").c_str(), 0755);
  write(dirs.data / "localstorage" / "velmora_localhost_0.localstorage", 0644);
  write(dirs.data / "cookies.sqlite", 0644);
  write(dirs.data / "readonly", 0444);
  fs::create_directories(dirs.cache);
  write(dirs.cache / ".cookies", 0666);
  fs::path outside = root / "outside";
  write(outside, 0644);
  fs::create_symlink(outside, dirs.data / "link");

  ASSERT_TRUE(keep_private(dirs.owned()).ok());

  struct Expect {
    fs::path path;
    mode_t mode;
  };
  const Expect expected[] = {
      {dirs.data, 0700},
      {dirs.data / "localstorage", 0700},
      {dirs.data / "localstorage" / "velmora_localhost_0.localstorage", 0600},
      {dirs.data / "cookies.sqlite", 0600},
      {dirs.data / "readonly", 0400},
      {dirs.cache, 0700},
      {dirs.cache / ".cookies", 0600},
      {dirs.logs.parent_path(), 0700},  // made now
      {dirs.logs, 0700},
      {outside, 0644},  // a link is not followed out of the directories
  };
  for (const Expect& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;
  fs::remove_all(root);
}

TEST(KeepPrivate, ADirectoryThatCannotBeMadeIsAnError) { EXPECT_FALSE(keep_private({"/proc/velmora/data"}).ok()); }

}  // namespace
}  // namespace velmora
