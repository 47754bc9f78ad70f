// Long outbound work answered synchronously without holding a request worker's place: the work
// runs on the context's job runner (util/job_runner.h) under one deadline for the whole call,
// while the waiting request is marked long-lived so the pool grows by one worker for it. A
// refused submission is answered 429, work that passes its deadline 504; the work's own answer
// otherwise. Call from a request handler; the work may run after the handler returned (it then
// ends at its deadline), so it must own what it uses, apart from the context.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "http/server_context.h"
#include "util/job_runner.h"

namespace velmora::http {

struct JobAnswer {
  int status = 200;
  nlohmann::json body;
};

// `workspace` is the key the per-workspace limit counts under; `deadline_ms` the call's time.
void answer_from_job(ServerContext& ctx, httplib::Response& res, const std::string& workspace, int64_t deadline_ms,
                     std::function<JobAnswer(util::Deadline)> work);

}  // namespace velmora::http
