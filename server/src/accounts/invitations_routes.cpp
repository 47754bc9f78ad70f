/*
 * Serves the endpoint where a signed-in user enters an invitation code. A request passes the body
 * check, the shape check and the per-user limit before its code is hashed and handed to
 * accept_invitation, whose outcome picks the reply. Two limits work together: the one here counts
 * tries per user in memory, while the failed attempts in the database belong to the invitations.
 */
#include "accounts/invitations_routes.h"

#include <memory>

#include "accounts/invitations.h"
#include "accounts/invitations_repo.h"
#include "auth/rate_limiter.h"
#include "http/caller.h"
#include "http/http_util.h"

namespace velmora::routes {
namespace {

using nlohmann::json;

// Codes one user may try in the window, right or wrong, across every invitation.
constexpr int kTriesPerWindow = 10;
constexpr int64_t kTryWindowMs = 10 * 60 * 1000;
// Measured on the raw text, blanks and dashes included, so a 14-character code has room for stray
// spacing.
constexpr size_t kMaxCodeLength = 64;

constexpr const char* kNoCode = "Enter the invitation code from your e-mail.";
constexpr const char* kWrongCode =
    "That invitation code is not right. Check it and make sure you are signed in with the invited address.";
constexpr const char* kExpired = "This invitation code has expired. Ask for a new invitation.";
constexpr const char* kLocked =
    "This invitation took too many wrong codes and no longer works. Ask for a new invitation.";
constexpr const char* kTooManyTries =
    "You have tried several codes in the last minutes. Wait a few minutes, then try again.";

}  // namespace

void register_invitations_routes(httplib::Server& api, ServerContext& ctx) {
  // The handler's copy of this pointer keeps the limiter alive after registration returns, and
  // requests share its counts.
  auto tries = std::make_shared<auth::RateLimiter>(kTriesPerWindow, kTryWindowMs);
  api.Post("/api/invitations/accept",
           http::with_caller(
               ctx, [&ctx, tries](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
                 auto body = http::json_body(req, res, http::Dialect::kService);
                 if (!body) return;
                 std::string code =
                     body->contains("code") && (*body)["code"].is_string() ? (*body)["code"].get<std::string>() : "";
                 // A missing or non-string code arrives here as an empty text and is refused too.
                 // Standing before the limiter, this check lets such requests cost no try.
                 if (code.find_first_not_of(" -\t") == std::string::npos || code.size() > kMaxCodeLength) {
                   http::service_error(res, 400, kNoCode, "INVALID_ARGUMENT");
                   return;
                 }
                 if (!tries->allow(user.id, ctx.now())) {
                   http::service_error(res, 429, kTooManyTries, "RATE_LIMITED");
                   return;
                 }
                 // The address comes from the signed-in user, not from the body, so a code entered
                 // under another account's address finds no match.
                 accounts::AcceptResult r = accounts::accept_invitation(
                     ctx.store, user.id, user.email, accounts::invitation_code_hash(code), accounts::kInvitationTries);
                 // There is no default: an outcome added to the enum needs its own case, or the
                 // handler ends without writing a reply.
                 switch (r.outcome) {
                   case accounts::AcceptOutcome::kJoined:
                     http::send_json(res, 200,
                                     {{"ok", true},
                                      {"organisationId", r.organisation_id},
                                      {"organisationName", r.organisation_name},
                                      {"role", r.role}});
                     return;
                   case accounts::AcceptOutcome::kExpired:
                     http::service_error(res, 410, kExpired, "CODE_EXPIRED");
                     return;
                   case accounts::AcceptOutcome::kLocked:
                     // Shares status 429 with the rate limit above; clients tell them apart by the
                     // error code, since waiting does not revive a locked invitation.
                     http::service_error(res, 429, kLocked, "TOO_MANY_TRIES");
                     return;
                   case accounts::AcceptOutcome::kWrongCode:
                     http::service_error(res, 400, kWrongCode, "INVALID_CODE");
                     return;
                 }
               }));
}

}  // namespace velmora::routes
