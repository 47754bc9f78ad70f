// The workspace a service request is about: the `organisationId` query when given (the caller
// must belong to it), else the caller's own workspace.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "app/server_context.h"
#include "auth/auth.h"

namespace velmora::routes {

// Refusal of a workspace the caller does not belong to; screens look for "permission" in it.
inline constexpr const char* kNotYourWorkspace = "You do not have permission to use this workspace";

enum class WorkspaceLookup { kFound, kNone, kRefused };

struct Workspace {
  WorkspaceLookup outcome;
  std::string organisation_id;
};

// On kRefused the 403 has been written; kNone means the caller has no workspace.
Workspace requested_workspace(const httplib::Request& req, httplib::Response& res, ServerContext& ctx,
                              const auth::AuthUser& user);

// Parses ?limit=: absent gives `fallback`; out of 1..max or not a number writes a 400.
std::optional<int64_t> limit_param(const httplib::Request& req, httplib::Response& res, int64_t fallback, int64_t max);

}  // namespace velmora::routes
