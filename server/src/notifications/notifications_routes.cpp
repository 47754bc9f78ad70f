// GET  /api/notifications                    which channels this server can serve
// POST /api/notifications/test               {channel, overrides}: one test message → {ok, error}
// GET  /api/notifications/telegram/chats     chats that wrote to the bot → {ok, error, chats}
// POST /api/notifications/telegram/relink    removes another webhook, then the chats
// POST /api/notifications/digest             today's unsent insights now → {sent, errors}, on the job runner
#include "notifications/notifications_routes.h"

#include <cctype>
#include <memory>

#include "db/documents_repo.h"
#include "http/caller.h"
#include "http/http_util.h"
#include "http/job_answer.h"
#include "notifications/delivery.h"
#include "notifications/notifications_repo.h"
#include "notifications/smtp.h"
#include "notifications/telegram.h"

namespace velmora::routes {
namespace {

using nlohmann::json;

json chats_json(const std::vector<notifications::TelegramChat>& chats) {
  json out = json::array();
  for (const auto& c : chats) {
    json chat = {{"id", c.id}, {"title", c.title}};
    if (!c.username.empty()) chat["username"] = c.username;
    out.push_back(std::move(chat));
  }
  return out;
}

json chats_answer(const NotificationConfig& cfg) {
  auto chats = notifications::TelegramClient(cfg).recent_chats();
  if (!chats) return {{"ok", false}, {"error", chats.error()}, {"chats", json::array()}};
  return {{"ok", true}, {"chats", chats_json(*chats)}};
}

std::string own_workspace(ServerContext& ctx, const auth::AuthUser& user) {
  auto orgs = db::organisations_of(ctx.store, user.id);
  return orgs.empty() ? "" : orgs.front();
}

// Test messages a user may ask for in the window, over both channels.
constexpr int kTestsPerWindow = 5;
constexpr int64_t kTestWindowMs = 10 * 60 * 1000;
constexpr const char* kTooManyTests =
    "You have sent several test messages in the last minutes. Wait a few minutes, then try again.";
constexpr const char* kNotYourAddress =
    "Test e-mails go only to your own address: your account's, or the one saved in your notification settings.";
constexpr const char* kNotYourChat = "Test messages go only to the Telegram chat saved in your notification settings.";

bool same_address(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

void register_notifications_routes(httplib::Server& api, ServerContext& ctx) {
  auto worker = std::make_shared<notifications::DeliveryWorker>(ctx.store, ctx.config);
  auto tests = std::make_shared<auth::RateLimiter>(kTestsPerWindow, kTestWindowMs);

  api.Get("/api/notifications", http::with_caller(ctx, [&ctx, worker](const httplib::Request&, httplib::Response& res,
                                                                      const auth::AuthUser&) {
            const NotificationConfig& cfg = ctx.config.notifications;
            std::string bot;
            if (cfg.telegram_available()) {
              auto name = notifications::TelegramClient(cfg).bot_name();
              if (name) bot = *name;
            }
            http::send_json(
                res, 200,
                {{"channels",
                  {{"email", cfg.email_available()}, {"telegram", cfg.telegram_available()}, {"telegramBot", bot}}}});
          }));

  api.Post("/api/notifications/test",
           http::with_caller(ctx, [&ctx, tests](const httplib::Request& req, httplib::Response& res,
                                                const auth::AuthUser& user) {
             auto body = http::json_body(req, res, http::Dialect::kService);
             if (!body) return;
             std::string channel = body->value("channel", std::string());
             if (channel != "email" && channel != "telegram") {
               http::service_error(res, 400, "channel must be \"email\" or \"telegram\"", "INVALID_ARGUMENT");
               return;
             }
             notifications::Preferences prefs = notifications::preferences_of(body->value("overrides", json::object()));
             // Only to the caller's own address and chat: the account's address or what the caller
             // saved (the page saves before it tests), never an address typed into the request.
             notifications::Preferences saved = notifications::preferences_of(
                 repo::notification_preferences(ctx.store, user.id, own_workspace(ctx, user)));
             if (channel == "email") {
               std::string to = prefs.email_address.empty() ? user.email : prefs.email_address;
               if (!notifications::valid_email_address(to)) {
                 http::send_json(res, 200, {{"ok", false}, {"error", "\"" + to + "\" is not an e-mail address."}});
                 return;
               }
               if (!same_address(to, user.email) && !same_address(to, saved.email_address)) {
                 http::send_json(res, 200, {{"ok", false}, {"error", kNotYourAddress}});
                 return;
               }
             } else if (!prefs.chat_id.empty() && prefs.chat_id != saved.chat_id) {
               http::send_json(res, 200, {{"ok", false}, {"error", kNotYourChat}});
               return;
             }
             if (!tests->allow(user.id, ctx.now())) {
               http::service_error(res, 429, kTooManyTests, "RATE_LIMITED");
               return;
             }
             Status sent = notifications::send_on(ctx.config.notifications, channel, prefs, user.email,
                                                  notifications::render_test(channel), ctx.now());
             if (!sent) {
               http::send_json(res, 200, {{"ok", false}, {"error", sent.error()}});
               return;
             }
             http::send_json(res, 200, {{"ok", true}});
           }));

  api.Get("/api/notifications/telegram/chats",
          http::with_caller(ctx, [&ctx](const httplib::Request&, httplib::Response& res, const auth::AuthUser&) {
            http::send_json(res, 200, chats_answer(ctx.config.notifications));
          }));

  api.Post("/api/notifications/telegram/relink",
           http::with_caller(ctx, [&ctx](const httplib::Request&, httplib::Response& res, const auth::AuthUser&) {
             Status removed = notifications::TelegramClient(ctx.config.notifications).remove_webhook();
             if (!removed) {
               http::send_json(res, 200, {{"ok", false}, {"error", removed.error()}, {"chats", json::array()}});
               return;
             }
             http::send_json(res, 200, chats_answer(ctx.config.notifications));
           }));

  // The sends are outbound and slow: on the job runner, under the workspace's limit, never on a
  // request worker.
  api.Post("/api/notifications/digest",
           http::with_caller(ctx, [&ctx](const httplib::Request&, httplib::Response& res, const auth::AuthUser& user) {
             std::string workspace = own_workspace(ctx, user);
             std::string key = workspace.empty() ? "user:" + user.id : workspace;
             http::answer_from_job(ctx, res, key, notifications::digest_deadline_ms(ctx.config.notifications),
                                   [&ctx, user_id = user.id, email = user.email, workspace](util::Deadline deadline) {
                                     notifications::DigestOutcome outcome = notifications::send_digest(
                                         ctx.store, ctx.config, user_id, email, workspace, deadline);
                                     return http::JobAnswer{200, {{"sent", outcome.sent}, {"errors", outcome.errors}}};
                                   });
           }));
}

}  // namespace velmora::routes
