/*
 * Pool threads take jobs from one queue in the order they were submitted and finish each job's
 * ticket once it has run or been dropped. The runner's mutex guards the queue, the workspace
 * counts and stopping_. Each ticket has its own lock, and tickets are finished only after the
 * runner's lock is released.
 */
#include "util/job_runner.h"

namespace velmora::util {

const char* const kWorkspaceBusyText =
    "Your workspace already has work of this kind running. Wait for it to finish, then try again.";
const char* const kRunnerFullText = "The server is busy with other work. Try again in a minute.";

bool JobTicket::wait_until(Deadline until) {
  std::unique_lock lock(mutex_);
  // The predicate covers a job that finished before the wait began as well as spurious wake-ups.
  return done_cv_.wait_until(lock, until, [this] { return done_; });
}

bool JobTicket::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void JobTicket::finish(bool dropped) {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    dropped_ = dropped;
  }
  done_cv_.notify_all();
}

JobRunner::JobRunner(JobLimits limits) : limits_(limits) {
  // Without a thread, accepted jobs would wait for good and their tickets would never finish.
  if (limits_.threads == 0) limits_.threads = 1;
  for (size_t i = 0; i < limits_.threads; ++i) threads_.emplace_back([this] { run(); });
}

JobRunner::~JobRunner() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_flag_ = true;
    dropped.swap(waiting_);
  }
  wake_.notify_all();
  for (Job& job : dropped) job.ticket->finish(true);
  for (std::thread& t : threads_) t.join();
}

std::shared_ptr<JobTicket> JobRunner::submit(const std::string& workspace, Deadline deadline,
                                             std::function<void()> work, Refusal& refusal) {
  auto ticket = std::make_shared<JobTicket>();
  {
    std::lock_guard lock(mutex_);
    // The lookup creates a missing entry with 0, so both refusals erase it again; otherwise
    // refused workspaces would pile up in the map.
    size_t& load = load_[workspace];
    if (load >= limits_.per_workspace) {
      refusal = Refusal::kWorkspaceBusy;
      if (load == 0) load_.erase(workspace);
      return nullptr;
    }
    if (waiting_.size() >= limits_.max_pending || stopping_ || stop_flag_) {
      refusal = Refusal::kFull;
      if (load == 0) load_.erase(workspace);
      return nullptr;
    }
    ++load;
    waiting_.push_back({workspace, deadline, std::move(work), ticket});
  }
  refusal = Refusal::kNone;
  wake_.notify_one();
  return ticket;
}

// Neither empties the queue nor ends the threads: jobs already waiting are still started unless
// they are late, and find stopping() raised.
void JobRunner::cancel() {
  std::lock_guard lock(mutex_);
  stop_flag_ = true;
}

size_t JobRunner::load_of(const std::string& workspace) {
  std::lock_guard lock(mutex_);
  auto it = load_.find(workspace);
  return it == load_.end() ? 0 : it->second;
}

void JobRunner::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    bool late = std::chrono::steady_clock::now() >= job.deadline;
    if (!late) {
      try {
        job.work();
      } catch (...) {
        // A job's failure is its own; it must never end a pool thread.
      }
    }
    {
      // The count drops before the ticket finishes, so a submitter woken by its ticket no longer
      // has this job counted against its workspace.
      std::lock_guard lock(mutex_);
      auto it = load_.find(job.workspace);
      if (it != load_.end() && --it->second == 0) load_.erase(it);
    }
    job.ticket->finish(late);
  }
}

}  // namespace velmora::util
