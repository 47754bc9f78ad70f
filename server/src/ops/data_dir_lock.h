// The lock a running server holds on its data directory (`serve.lock`, an advisory flock), so a
// second server, or a restore, cannot work on the same files at the same time. Released when the
// object is destroyed or the process ends, however it ends.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velmora::ops {

class DataDirLock {
 public:
  // Takes the lock, or returns nothing when another process holds it (or it cannot be made).
  static std::optional<DataDirLock> take(const std::string& data_dir, std::string* why = nullptr);
  DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmora::ops
