/*
 * Runs a handler's work on the job runner and blocks the handler until the job finishes or the
 * deadline plus a grace has passed. Job and handler share one Outcome, guarded by its mutex, and
 * its ready flag settles whether the work's answer or a 504 is sent.
 */
#include "http/job_answer.h"

#include <memory>
#include <mutex>

#include "http/guarded_server.h"
#include "http/http_util.h"

namespace velmora::http {

namespace {

// Past the deadline the work still gets this long to write its last answer, so an answer that
// is all but done is not lost to a race.
constexpr auto kAnswerGrace = std::chrono::milliseconds(1500);

// Rounds up, so 1500 ms reads "2 seconds" and 1000 ms "1 second".
std::string seconds(int64_t ms) {
  int64_t s = (ms + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

}  // namespace

void answer_from_job(ServerContext& ctx, httplib::Response& res, const std::string& workspace, int64_t deadline_ms,
                     std::function<JobAnswer(util::Deadline)> work) {
  struct Outcome {
    std::mutex mutex;
    JobAnswer answer;
    bool ready = false;
  };
  // Shared ownership, because a job that outlasts the wait still writes here after the handler has
  // returned.
  auto outcome = std::make_shared<Outcome>();
  // Counted from before submission, so time spent queued uses up the limit too.
  util::Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  util::Refusal refusal = util::Refusal::kNone;
  auto ticket = ctx.jobs->submit(
      workspace, deadline,
      [outcome, deadline, work = std::move(work)] {
        // Runs before the lock is taken, so the handler can check ready while the work is still
        // going.
        JobAnswer answer = work(deadline);
        std::lock_guard lock(outcome->mutex);
        outcome->answer = std::move(answer);
        outcome->ready = true;
      },
      refusal);
  if (!ticket) {
    bool busy = refusal == util::Refusal::kWorkspaceBusy;
    service_error(res, 429, busy ? util::kWorkspaceBusyText : util::kRunnerFullText,
                  busy ? "WORKSPACE_BUSY" : "SERVER_BUSY");
    res.set_header("Retry-After", busy ? "5" : "30");
    return;
  }
  GuardedServer::long_lived_response();
  ticket->wait_until(deadline + kAnswerGrace);
  std::lock_guard lock(outcome->mutex);
  if (!outcome->ready) {
    service_error(res, 504, "The work ran past its time limit of " + seconds(deadline_ms) + " and was stopped.",
                  "DEADLINE_EXCEEDED");
    return;
  }
  send_json(res, outcome->answer.status, outcome->answer.body);
}

}  // namespace velmora::http
