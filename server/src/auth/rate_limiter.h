// Counts events per key (failed sign-ins per e-mail or client address, document creations per
// user) in a sliding window. In memory only: a restart forgets them. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::auth {

class RateLimiter {
 public:
  RateLimiter(int max_failures, int64_t window_ms) : max_(max_failures), window_ms_(window_ms) {}

  bool blocked(const std::string& key, int64_t now_ms);
  void record_failure(const std::string& key, int64_t now_ms);
  void clear(const std::string& key);
  // Counts one event unless the key already has the maximum in the window; false when refused
  // (a refused event is not counted). A maximum of 0 or less never refuses.
  bool allow(const std::string& key, int64_t now_ms);
  // Events of the key in the window.
  int count(const std::string& key, int64_t now_ms);

 private:
  void prune(std::deque<int64_t>& q, int64_t now_ms) const;

  int max_;
  int64_t window_ms_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<int64_t>> failures_;
};

}  // namespace velmora::auth
