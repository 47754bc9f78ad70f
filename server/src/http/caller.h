// Who is asking a service request and about which workspace. Every /api handler that needs a
// signed-in user is registered through with_caller, which checks the X-Appwrite-JWT header
// before the handler runs and hands it the caller; handlers never check tokens themselves.
// The wrapped handlers borrow `ctx`, which outlives the server; any request thread.
#pragma once

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>

#include "auth/auth.h"
#include "http/server_context.h"

namespace velmora::http {

using CallerHandler = std::function<void(const httplib::Request&, httplib::Response&, const auth::AuthUser&)>;

// The handler, run only for the user of a valid, unexpired token of this project whose session
// still exists; any other request is answered 401 {error, message, code:"UNAUTHORIZED"}.
httplib::Server::Handler with_caller(ServerContext& ctx, CallerHandler handler);

// Refusal of a workspace the caller does not belong to; screens look for "permission" in it.
inline constexpr const char* kNotYourWorkspace = "You do not have permission to use this workspace";

enum class WorkspaceLookup { kFound, kNone, kRefused };

struct Workspace {
  WorkspaceLookup outcome;
  std::string organisation_id;
};

// The workspace a request is about: the `organisationId` query when given (the caller must
// belong to it), else the caller's own workspace. On kRefused the 403 has been written; kNone
// means the caller has no workspace.
Workspace requested_workspace(const httplib::Request& req, httplib::Response& res, ServerContext& ctx,
                              const auth::AuthUser& user);

// Parses ?limit=: absent gives `fallback`; out of 1..max or not a number writes a 400.
std::optional<int64_t> limit_param(const httplib::Request& req, httplib::Response& res, int64_t fallback, int64_t max);

}  // namespace velmora::http
