// GET  /api/notifications                    which channels this server can serve
// POST /api/notifications/test               {channel, overrides}: one test message → {ok, error}
// POST /api/notifications/telegram/link      a one-time start link of the caller → {ok, link, token, expiresAt}
// GET  /api/notifications/telegram/chats     the chats the caller linked → {ok, error, chats}
// POST /api/notifications/telegram/relink    reads again; taking the bot from a webhook is the operator's
// POST /api/notifications/telegram/webhook   the Bot API's updates, once the operator set our webhook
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
#include "notifications/telegram_link.h"
#include "notifications/telegram_repo.h"

namespace velmora::routes {
namespace {

using nlohmann::json;

// The start messages that reached the bot are read first, so a chat linked a moment ago is there.
json chats_answer(ServerContext& ctx, const auth::AuthUser& user) {
  Status read = notifications::read_start_messages(ctx.store, ctx.config.notifications);
  if (!read) return {{"ok", false}, {"error", read.error()}, {"chats", json::array()}};
  json chats = json::array();
  for (const auto& c : notifications::telegram_chats_of(ctx.store, user.id)) {
    json chat = {{"id", c.id}, {"title", c.title}};
    if (!c.username.empty()) chat["username"] = c.username;
    chats.push_back(std::move(chat));
  }
  return {{"ok", true}, {"chats", chats}};
}

// Moving the bot off another integration's webhook changes it for every user of the server.
constexpr const char* kWebhookIsTheOperators =
    "The notification bot is held by another integration's webhook. Only the server's operator can switch it "
    "to Velmora (velmora-server admin telegram-relink); ask them, then try again.";

std::string own_workspace(ServerContext& ctx, const auth::AuthUser& user) {
  auto orgs = db::organisations_of(ctx.store, user.id);
  return orgs.empty() ? "" : orgs.front();
}

// Test messages a user may ask for in the window, over both channels.
constexpr int kTestsPerWindow = 5;
constexpr int64_t kTestWindowMs = 10 * 60 * 1000;
// Start links a user may ask for in the same window: one per settings load and chat search.
constexpr int kLinksPerWindow = 60;
constexpr const char* kTooManyLinks = "Too many Telegram links were asked for in the last minutes. Wait a few minutes.";
constexpr const char* kTooManyTests =
    "You have sent several test messages in the last minutes. Wait a few minutes, then try again.";
constexpr const char* kNotYourAddress =
    "Test e-mails go only to your own address: your account's, or the one saved in your notification settings.";
constexpr const char* kNotYourChat =
    "Test messages go only to a Telegram chat you linked: open the bot with the link above, press Start, then click "
    "Find my chat.";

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
  auto links = std::make_shared<auth::RateLimiter>(kLinksPerWindow, kTestWindowMs);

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

  api.Post(
      "/api/notifications/test",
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
            notifications::notification_preferences(ctx.store, user.id, own_workspace(ctx, user)));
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
        } else if (!prefs.chat_id.empty() && !notifications::telegram_chat_linked(ctx.store, user.id, prefs.chat_id)) {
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

  api.Post(
      "/api/notifications/telegram/link",
      http::with_caller(ctx, [&ctx, links](const httplib::Request&, httplib::Response& res,
                                           const auth::AuthUser& user) {
        if (!links->allow(user.id, ctx.now())) {
          http::service_error(res, 429, kTooManyLinks, "RATE_LIMITED");
          return;
        }
        auto link = notifications::new_start_link(ctx.store, ctx.config.notifications, user.id);
        if (!link) {
          http::send_json(res, 200, {{"ok", false}, {"error", link.error()}});
          return;
        }
        http::send_json(
            res, 200,
            {{"ok", true}, {"link", link->link}, {"token", link->token}, {"expiresAt", iso8601_z(link->expires_at)}});
      }));

  api.Get("/api/notifications/telegram/chats",
          http::with_caller(ctx, [&ctx](const httplib::Request&, httplib::Response& res, const auth::AuthUser& user) {
            http::send_json(res, 200, chats_answer(ctx, user));
          }));

  // Nobody but the operator makes the bot drop a webhook: here the updates are only read again,
  // which succeeds once the operator has switched the bot over.
  api.Post("/api/notifications/telegram/relink",
           http::with_caller(ctx, [&ctx](const httplib::Request&, httplib::Response& res, const auth::AuthUser& user) {
             json answer = chats_answer(ctx, user);
             if (answer["ok"] == false && answer.value("error", "").find("webhook") != std::string::npos)
               answer["error"] = kWebhookIsTheOperators;
             http::send_json(res, 200, answer);
           }));

  // Called by Telegram, not by a user: the secret the operator's setWebhook gave it is the check.
  api.Post("/api/notifications/telegram/webhook", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto body = http::json_body(req, res, http::Dialect::kService);
    if (!body) return;
    if (!notifications::take_webhook_update(ctx.store, req.get_header_value("X-Telegram-Bot-Api-Secret-Token"),
                                            *body)) {
      http::service_error(res, 401, "Not a Telegram update for this server.", "UNAUTHORIZED");
      return;
    }
    http::send_json(res, 200, {{"ok", true}});
  });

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
