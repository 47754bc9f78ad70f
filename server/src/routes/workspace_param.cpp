/*
 * Works out which workspace a request concerns and how many rows it may ask for. On a refusal both
 * functions write the error reply themselves and report it through the return value, so the
 * handler must stop there.
 */
#include "routes/workspace_param.h"

#include "http/http_util.h"
#include "repo/documents_repo.h"

namespace velmora::routes {

Workspace requested_workspace(const httplib::Request& req, httplib::Response& res, ServerContext& ctx,
                              const auth::AuthUser& user) {
  std::string org = req.get_param_value("organisationId");
  if (!org.empty()) {
    if (!auth::is_member(ctx, user.id, org)) {
      http::service_error(res, 403, kNotYourWorkspace, "FORBIDDEN");
      return {WorkspaceLookup::kRefused, ""};
    }
    return {WorkspaceLookup::kFound, org};
  }
  auto orgs = repo::organisations_of(ctx, user.id);
  if (orgs.empty()) return {WorkspaceLookup::kNone, ""};
  return {WorkspaceLookup::kFound, orgs.front()};
}

std::optional<int64_t> limit_param(const httplib::Request& req, httplib::Response& res, int64_t fallback, int64_t max) {
  if (!req.has_param("limit")) return fallback;
  std::string text = req.get_param_value("limit");
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  // *end must be the terminator, so "12x" is refused although strtoll reads 12 from it.
  if (text.empty() || *end != '\0' || n < 1) {
    http::service_error(res, 400, "limit must be a positive integer", "INVALID_ARGUMENT");
    return std::nullopt;
  }
  // Too large is lowered, not refused: 900 with max 200 gives 200. strtoll saturates on overflow,
  // so longer numbers end at max too.
  return std::min<int64_t>(n, max);
}

}  // namespace velmora::routes
