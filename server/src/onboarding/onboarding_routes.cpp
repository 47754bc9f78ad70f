// POST /api/onboarding/register and /api/onboarding/chat: anonymous account creation, guarded by
// the human check. Neither needs a token; the client signs in itself afterwards.
#include "onboarding/onboarding_routes.h"

#include "accounts/accounts_repo.h"
#include "auth/passwords.h"
#include "auth/users_repo.h"
#include "auth/validation.h"
#include "http/http_util.h"
#include "onboarding/captcha.h"
#include "onboarding/registration_dialogue.h"
#include "onboarding/registration_repo.h"
#include "util/json_text.h"
#include "util/text.h"

namespace velmora::routes {
namespace {

using nlohmann::json;
using onboarding::CaptchaVerdict;

constexpr const char* kCaptchaRejected = "Human verification failed. Please complete the check again.";
constexpr const char* kCaptchaUnavailable = "Human verification is unavailable right now. Please try again later.";
constexpr const char* kEmailTaken = "An account with this email already exists. Please sign in instead.";
constexpr const char* kChatNotFound = "This registration conversation has expired. Please start again.";
constexpr const char* kTooManyAttempts = "Too many registration attempts from this address. Please try again later.";
// 3,600,000 ms, one hour, measured from the dialogue's last save and not from its start, so each
// answered turn renews it.
constexpr int64_t kChatMaxAgeMs = 60 * 60 * 1000;

// Answers the refusal and yields false unless the human check passes.
bool captcha_passes(ServerContext& ctx, onboarding::CaptchaVerifier& verifier, const json& body,
                    const httplib::Request& req, httplib::Response& res) {
  // A `captchaToken` that is not a string is treated as absent, which puts the request under the
  // rule for the desktop pass.
  std::optional<std::string> token;
  if (body.contains("captchaToken") && body["captchaToken"].is_string())
    token = body["captchaToken"].get<std::string>();
  CaptchaVerdict v = onboarding::check_captcha(ctx.config, verifier, token, http::client_address(req));
  if (v == CaptchaVerdict::kAccepted) return true;
  // Only a refusal counts against the address. An unavailable service is not the caller's doing,
  // so it answers 503 and leaves the counter alone.
  if (v == CaptchaVerdict::kRejected) {
    ctx.registration_failures.record_failure(http::client_address(req), ctx.now());
    http::service_error(res, 400, kCaptchaRejected, "CAPTCHA_FAILED");
  } else {
    http::service_error(res, 503, kCaptchaUnavailable, "CAPTCHA_UNAVAILABLE");
  }
  return false;
}

// Failed checks and taken e-mails count against the caller's address, like failed sign-ins:
// a refused registration tells whether an e-mail has an account, so it must not be free to ask.
bool registration_blocked(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Reads the same per-address counter that refused checks and taken e-mails feed, so failures on
  // one of the two routes also block the other.
  if (!ctx.registration_failures.blocked(http::client_address(req), ctx.now())) return false;
  http::service_error(res, 429, kTooManyAttempts, "RATE_LIMITED");
  return true;
}

void count_taken_email(ServerContext& ctx, const httplib::Request& req) {
  ctx.registration_failures.record_failure(http::client_address(req), ctx.now());
}

// The order runs from cheap to costly: the address block, the body, the field checks, the human
// check, and only then the password hash and the database. Each refusal has already written its
// response when the function returns, so nothing may be sent after it.
void register_account(ServerContext& ctx, onboarding::CaptchaVerifier& verifier, const httplib::Request& req,
                      httplib::Response& res) {
  if (registration_blocked(ctx, req, res)) return;
  auto body = http::json_body(req, res, http::Dialect::kService);
  if (!body) return;
  // Normalised before validation, so the form that is checked is also the one stored and sent
  // back.
  std::string email = auth::normalise_email(json_text(*body, "email"));
  // Unlike the name and the organisation, the password is not trimmed, because blanks at its ends
  // belong to it.
  std::string password = json_text(*body, "password");
  std::string name = trim(json_text(*body, "name"));
  std::string organisation = trim(json_text(*body, "organisationName"));
  if (!auth::valid_email(email)) {
    http::service_error(res, 400, "Please enter a valid email address.", "INVALID_EMAIL");
    return;
  }
  if (password.size() < auth::kMinPasswordLength || password.size() > auth::kMaxPasswordLength) {
    http::service_error(res, 400, "Password must be between 8 and 256 characters.", "INVALID_PASSWORD");
    return;
  }
  if (name.size() > auth::kMaxNameLength || organisation.size() > auth::kMaxNameLength) {
    http::service_error(res, 400, "Name and organisation may have at most 128 characters.", "INVALID_ARGUMENT");
    return;
  }
  // Runs after the field checks, so a mistyped e-mail or a short password is answered without
  // calling the verifier or counting a failure.
  if (!captcha_passes(ctx, verifier, *body, req, res)) return;
  // The name must be filled in first, because the default organisation is built from it: "Ann"
  // without an organisation gives "Ann's Organisation", and with both empty the e-mail address
  // takes the name's place.
  if (name.empty()) name = email;
  if (organisation.empty()) organisation = name + "'s Organisation";
  // Hash before the transaction: it is slow on purpose and must not hold the write lock.
  accounts::AccountRequest r{email, name, auth::hash_password(password), organisation};
  auto account = accounts::create_account(ctx.store, r);
  // No separate lookup comes first; the creation itself reports a taken e-mail by returning
  // nothing.
  if (!account) {
    count_taken_email(ctx, req);
    http::service_error(res, 409, kEmailTaken, "EMAIL_TAKEN");
    return;
  }
  http::send_json(res, 201,
                  {{"success", true},
                   {"userId", account->user_id},
                   {"organisationId", *account->organisation_id},
                   {"email", email},
                   {"organisationName", organisation}});
}

// Picks what the client may see of a turn. The stored answers stay out, since they can hold the
// password hash, and the step goes through `client_step`. `registration` appears only once the
// dialogue is done.
json reply_json(const std::string& session_id, const onboarding::DialogueTurn& turn) {
  json j = {{"sessionId", session_id},
            {"step", onboarding::client_step(turn.state)},
            {"reply", turn.reply},
            {"done", turn.done}};
  if (turn.registration) j["registration"] = *turn.registration;
  return j;
}

// One request is one turn. Without a session id it opens a dialogue; otherwise it loads the state,
// lets `answer` decide, saves the new state and replies.
void registration_chat(ServerContext& ctx, onboarding::CaptchaVerifier& verifier, const httplib::Request& req,
                       httplib::Response& res) {
  if (registration_blocked(ctx, req, res)) return;
  auto body = http::json_body(req, res, http::Dialect::kService);
  if (!body) return;
  std::string session_id = json_text(*body, "sessionId");
  // The human check guards only the opening; later turns rely on the session id handed out here. A
  // message sent along with the opening request is not read.
  if (session_id.empty()) {
    if (!captcha_passes(ctx, verifier, *body, req, res)) return;
    onboarding::DialogueTurn turn = onboarding::start_dialogue();
    std::string id = onboarding::create_registration_chat(ctx.store, turn.state);
    http::send_json(res, 200, reply_json(id, turn));
    return;
  }
  // An unknown id and one idle for too long look the same here, and both tell the client to start
  // again.
  auto state = onboarding::load_registration_chat(ctx.store, session_id, kChatMaxAgeMs);
  if (!state) {
    http::service_error(res, 404, kChatNotFound, "REGISTRATION_NOT_FOUND");
    return;
  }
  if (body->contains("message") && !(*body)["message"].is_string()) {
    http::service_error(res, 400, "message must be text", "INVALID_ARGUMENT");
    return;
  }
  // The callbacks hold `ctx` and `req` by reference. That works because `answer` calls them before
  // it returns and does not keep them.
  onboarding::Effects effects;
  // Each hit on an existing account is counted, so asking about addresses through the dialogue
  // costs as much as through the form. The current turn still gets its reply; a block shows from
  // the next request on.
  effects.email_taken = [&ctx, &req](const std::string& email) {
    bool taken = auth::find_user_by_email(ctx.store, email).has_value();
    if (taken) count_taken_email(ctx, req);
    return taken;
  };
  // The callback takes the name first, but `AccountRequest` starts with the e-mail; both are
  // strings, so swapping them would still compile. The address may have been taken since the
  // e-mail question, hence the second outcome.
  effects.create_account = [&ctx, &req](const std::string& name, const std::string& email,
                                        const std::string& organisation, const std::string& password) {
    accounts::AccountRequest r{email, name, auth::hash_password(password), organisation};
    if (accounts::create_account(ctx.store, r)) return onboarding::CreateOutcome::kCreated;
    count_taken_email(ctx, req);
    return onboarding::CreateOutcome::kEmailTaken;
  };
  effects.seal_password = [](const std::string& password) { return auth::hash_password(password); };
  effects.password_matches = [](const std::string& password, const std::string& sealed) {
    return auth::verify_password(password, sealed);
  };
  onboarding::DialogueTurn turn = onboarding::answer(*state, json_text(*body, "message"), effects);
  // Saved before the reply goes out, so the client's next request finds the new step.
  onboarding::save_registration_chat(ctx.store, session_id, turn.state);
  http::send_json(res, 200, reply_json(session_id, turn));
}

}  // namespace

void register_onboarding_routes(httplib::Server& api, ServerContext& ctx) {
  // Both handlers copy the shared pointer, so the verifier lives as long as they do, while `ctx`
  // is held by reference and must outlive the server. Requests may run at the same time; `verify`
  // builds its own HTTP client per call and only reads its members.
  std::shared_ptr<onboarding::CaptchaVerifier> verifier = onboarding::make_recaptcha_verifier(ctx.config);
  api.Post("/api/onboarding/register", [&ctx, verifier](const httplib::Request& req, httplib::Response& res) {
    register_account(ctx, *verifier, req, res);
  });
  api.Post("/api/onboarding/chat", [&ctx, verifier](const httplib::Request& req, httplib::Response& res) {
    registration_chat(ctx, *verifier, req, res);
  });
}

}  // namespace velmora::routes
