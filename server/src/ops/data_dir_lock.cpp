/*
 * Claims a data directory by a non-blocking exclusive flock on a descriptor the object owns. The
 * lock marks the directory as in use, not the file, which stays on disk after release.
 */
#include "ops/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::ops {

std::optional<DataDirLock> DataDirLock::take(const std::string& data_dir, std::string* why) {
  std::string path = data_dir + "/serve.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (why) *why = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (why) *why = "a velmora-server is running on " + data_dir;
    ::close(fd);
    return std::nullopt;
  }
  return DataDirLock(fd);
}

DataDirLock::~DataDirLock() {
  // A moved-from object holds -1 and has nothing to release.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmora::ops
