// Who is asking: the service API authenticates by the X-Appwrite-JWT header, the accounts
// backend by its session (cookie a_session_<project id> or the X-Fallback-Cookies header).
// Route handlers of both ports call these; any request thread.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "app/server_context.h"

namespace velmora::auth {

struct AuthUser {
  std::string id;
  std::string email;
  std::string name;
  std::string session_id;
};

// The user of a valid, unexpired token of this project whose session still exists. Otherwise
// writes 401 {error, message, code:"UNAUTHORIZED"} to `res` and yields nothing.
std::optional<AuthUser> require_jwt(const httplib::Request& req, httplib::Response& res, ServerContext& ctx);
// The same check without an answer, for callers that decide themselves.
std::optional<AuthUser> user_for_token(ServerContext& ctx, const std::string& token);
// A fresh token for the session.
std::string issue_token(ServerContext& ctx, const std::string& user_id, const std::string& session_id);

// True when the user belongs to the workspace (has a user_organisations document for it).
bool is_member(ServerContext& ctx, const std::string& user_id, const std::string& organisation_id);

// Session secrets.
std::string session_cookie_name(const ServerContext& ctx);
// The secret sent with the request: the session cookie, else the fallback-cookie header's JSON.
std::optional<std::string> session_secret(const httplib::Request& req, const ServerContext& ctx);
// The user and session of a request to the accounts backend.
std::optional<AuthUser> session_user(const httplib::Request& req, ServerContext& ctx);

}  // namespace velmora::auth
