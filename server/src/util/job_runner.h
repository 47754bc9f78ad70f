// A bounded pool for long outbound work (integration tests and syncs, knowledge syncs, test and
// digest sends), so that it never runs on the request workers. At most `threads` jobs run at
// once, at most `max_pending` wait, and one workspace holds at most `per_workspace` of either;
// beyond that a submission is refused at once. Each job carries its deadline: a job still
// waiting when it passes is dropped without running, and the work itself is expected to stop
// at the deadline (outbound requests take it as their total time). Thread-safe; destroying the
// runner raises `stopping()`, waits for the running jobs and drops the waiting ones.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::util {

using Deadline = std::chrono::steady_clock::time_point;

struct JobLimits {
  size_t threads = 8;
  size_t max_pending = 64;
  size_t per_workspace = 2;  // running and waiting together
};

// What a submitter holds: the job's end, waited for with a deadline.
class JobTicket {
 public:
  // True once the job ran to its end or was dropped; waits at most until `until`.
  bool wait_until(Deadline until);
  bool dropped() const;

 private:
  friend class JobRunner;
  void finish(bool dropped);
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool dropped_ = false;
};

enum class Refusal { kNone, kWorkspaceBusy, kFull };

class JobRunner {
 public:
  explicit JobRunner(JobLimits limits = {});
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Queues `work` for the workspace ("" counts as one workspace of its own per caller key). The
  // ticket is empty and `refusal` says why when the limits leave no room.
  std::shared_ptr<JobTicket> submit(const std::string& workspace, Deadline deadline, std::function<void()> work,
                                    Refusal& refusal);

  // Jobs running or waiting for the workspace (tests, the benchmark's check).
  size_t load_of(const std::string& workspace);
  // Raised by cancel() or the destructor: running work should stop at once, not at its deadline.
  const std::atomic<bool>& stopping() const { return stop_flag_; }
  // Raises stopping() for good (the server is stopping); later submissions are refused.
  void cancel();

 private:
  struct Job {
    std::string workspace;
    Deadline deadline;
    std::function<void()> work;
    std::shared_ptr<JobTicket> ticket;
  };
  void run();

  JobLimits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> waiting_;
  std::map<std::string, size_t> load_;  // per workspace, running and waiting
  bool stopping_ = false;
  std::atomic<bool> stop_flag_{false};
  std::vector<std::thread> threads_;
};

// The texts a refused submission is answered with (429).
extern const char* const kWorkspaceBusyText;
extern const char* const kRunnerFullText;

}  // namespace velmora::util
