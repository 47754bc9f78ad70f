/*
 * Keeps a queue of event times per key, oldest in front, and drops expired ones before counting. A
 * caller that learns the outcome later pairs blocked with record_failure, while allow checks and
 * counts in one step. Callers pass in the clock.
 */
#include "auth/rate_limiter.h"

namespace velmora::auth {

// The caller must hold mutex_. With a window of 1000 and now at 5000, an event at 4000 goes and
// one at 4001 stays.
void RateLimiter::prune(std::deque<int64_t>& q, int64_t now_ms) const {
  while (!q.empty() && q.front() <= now_ms - window_ms_) q.pop_front();
}

bool RateLimiter::blocked(const std::string& key, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  prune(it->second, now_ms);
  if (it->second.empty()) {
    failures_.erase(it);
    return false;
  }
  return static_cast<int>(it->second.size()) >= max_;
}

int RateLimiter::count(const std::string& key, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  prune(it->second, now_ms);
  return static_cast<int>(it->second.size());
}

void RateLimiter::record_failure(const std::string& key, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& q = failures_[key];
  prune(q, now_ms);
  q.push_back(now_ms);
}

bool RateLimiter::allow(const std::string& key, int64_t now_ms) {
  if (max_ <= 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // Checking and adding under the same lock keeps two threads from both taking the last place.
  auto& q = failures_[key];
  prune(q, now_ms);
  if (static_cast<int>(q.size()) >= max_) return false;
  q.push_back(now_ms);
  return true;
}

void RateLimiter::clear(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.erase(key);
}

}  // namespace velmora::auth
