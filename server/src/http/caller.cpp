/*
 * Turns parts of a request into values a handler can use: the signed-in user, the workspace and
 * the limit. When one is refused, the error response is written here, so the caller only has to
 * stop.
 */
#include "http/caller.h"

#include "db/documents_repo.h"
#include "http/http_util.h"

namespace velmora::http {

httplib::Server::Handler with_caller(ServerContext& ctx, CallerHandler handler) {
  // The handler is moved into the returned function, which outlives this call, while ctx is held
  // by reference.
  return [&ctx, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    std::string token = req.get_header_value("X-Appwrite-JWT");
    if (token.empty()) {
      service_error(res, 401, "Authentication required: send a valid X-Appwrite-JWT header", "UNAUTHORIZED");
      return;
    }
    auto user = ctx.auth.user_for_token(token);
    if (!user) {
      service_error(res, 401, "Invalid or expired token", "UNAUTHORIZED");
      return;
    }
    handler(req, res, *user);
  };
}

Workspace requested_workspace(const httplib::Request& req, httplib::Response& res, ServerContext& ctx,
                              const auth::AuthUser& user) {
  std::string org = req.get_param_value("organisationId");
  // An empty organisationId counts as absent. A named one is checked for membership before it is
  // used; otherwise the first of the user's organisations is taken.
  if (!org.empty()) {
    if (!db::is_member(ctx.store, user.id, org)) {
      service_error(res, 403, kNotYourWorkspace, "FORBIDDEN");
      return {WorkspaceLookup::kRefused, ""};
    }
    return {WorkspaceLookup::kFound, org};
  }
  auto orgs = db::organisations_of(ctx.store, user.id);
  if (orgs.empty()) return {WorkspaceLookup::kNone, ""};
  return {WorkspaceLookup::kFound, orgs.front()};
}

std::optional<int64_t> limit_param(const httplib::Request& req, httplib::Response& res, int64_t fallback, int64_t max) {
  if (!req.has_param("limit")) return fallback;
  std::string text = req.get_param_value("limit");
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  // The end check refuses trailing text such as "10x".
  if (text.empty() || *end != '\0' || n < 1) {
    service_error(res, 400, "limit must be a positive integer", "INVALID_ARGUMENT");
    return std::nullopt;
  }
  // Values above max are lowered, not refused: 500 with a max of 100 gives 100.
  return std::min<int64_t>(n, max);
}

}  // namespace velmora::http
