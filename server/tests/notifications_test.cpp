// The notification channels against local stand-ins: a real SMTP sink (aiosmtpd, started per
// test) and a fake Telegram Bot API on loopback. Covers the channel status, test messages,
// message composition, chats bound by their start tokens, the operator's relink, delivery of new insights once (also across
// a restart), retry after a failure, and the digest.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "notifications/delivery.h"
#include "notifications/smtp.h"
#include "notifications/telegram_link.h"
#include "notifications/telegram_repo.h"
#include "support/smtp_sink.h"
#include "support/test_server.h"
#include "util/crypto.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// The Bot API methods notifications use, recording what was sent.
class FakeBotApi {
 public:
  // Routes are registered before the listener starts, and their paths contain the token, so
  // "/bot123:test-token/sendMessage" is answered while a call made with another token matches no
  // route. The constructor returns once the listener is running, so a test can hand out base()
  // straight away without a first request being refused.
  explicit FakeBotApi(std::string token) : token_(std::move(token)) {
    std::string base = "/bot" + token_ + "/";
    // Takes no lock because it touches no shared state. The username given here is what comes back
    // as "@velmora_test_bot" in the channel status and inside the start links.
    server_.Post(base + "getMe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true,"result":{"id":1,"is_bot":true,"username":"velmora_test_bot"}})",
                      "application/json");
    });
    server_.Post(base + "sendMessage", [this](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body);
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked before anything is recorded, so sent() holds accepted messages and nothing else.
      // Tests can therefore count deliveries without subtracting failed attempts.
      if (fail_sends_) {
        res.status = 502;
        res.set_content(R"({"ok":false,"description":"Bad Gateway"})", "application/json");
        return;
      }
      // Chat 404 plays a chat the bot may no longer write to. Only sending looks at the id:
      // reading its start message works, so the chat can be linked first and then fail. The
      // comparison is with a string, since the server sends chat ids as strings.
      if (body["chat_id"] == "404") {
        res.status = 400;
        res.set_content(R"({"ok":false,"description":"Bad Request: chat not found"})", "application/json");
        return;
      }
      sent_.push_back(body);
      res.set_content(R"({"ok":true,"result":{}})", "application/json");
    });
    server_.Post(base + "getUpdates", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A bot has either a webhook or getUpdates, not both. The refusal comes before the offset is
      // applied, so waiting updates survive until the webhook is removed.
      if (webhook_) {
        res.status = 409;
        res.set_content(
            R"({"ok":false,"description":"Conflict: can't use getUpdates method while webhook is active; use deleteWebhook to delete the webhook first"})",
            "application/json");
        return;
      }
      // As Telegram does: an offset confirms, and drops, every update before it.
      json body = json::parse(req.body);
      // With updates 1001, 1002 and 1003 waiting, offset 1002 drops 1001 and returns the other
      // two. Without an offset the value is 0, which drops nothing, so the same updates come back
      // at the next call.
      int64_t offset = body.value("offset", int64_t{0});
      json pending = json::array();
      for (const json& u : updates_["result"])
        if (u["update_id"].get<int64_t>() >= offset) pending.push_back(u);
      // What is returned also stays stored: reading alone confirms nothing, and an update goes
      // away only when a later call brings an offset above its id.
      updates_["result"] = pending;
      res.set_content(json({{"ok", true}, {"result", pending}}).dump(), "application/json");
    });
    server_.Post(base + "setWebhook", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      webhook_ = true;
      // The whole request is kept, because the webhook test needs the secret_token from it to sign
      // its own updates.
      webhook_request_ = json::parse(req.body);
      res.set_content(R"({"ok":true,"result":true})", "application/json");
    });
    server_.Post(base + "deleteWebhook", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      webhook_ = false;
      ++webhook_removals_;
      res.set_content(R"({"ok":true,"result":true})", "application/json");
    });
    // The system picks a free port, so several fakes can run side by side. The port is written
    // before the thread starts, which is why base() can read it without the lock.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes the listening call return, and only then can join() finish; destroying a thread
  // that is still joinable would end the whole process. The tests declare the bot before the
  // TestServer, so the server is torn down first and its delivery worker does not outlive the bot
  // it calls.
  ~FakeBotApi() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, so a test can index into it while handlers append. Two
  // calls are two snapshots, but the list only grows, so an entry seen once keeps its index.
  std::vector<json> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  void set_webhook(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    webhook_ = on;
  }
  void fail_sends(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_sends_ = on;
  }
  void set_updates(json updates) {
    std::lock_guard<std::mutex> lock(mutex_);
    updates_ = std::move(updates);
  }
  // A message someone wrote to the bot in `chat`.
  void receive(const json& chat, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids rise from 1001 and are assigned under the same lock that guards the list, so list order
    // and id order agree. The offset filter in getUpdates depends on unique, rising ids.
    updates_["result"].push_back({{"update_id", ++last_update_id_}, {"message", {{"chat", chat}, {"text", text}}}});
  }
  json webhook_request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return webhook_request_;
  }
  int webhook_removals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return webhook_removals_;
  }

 private:
  std::string token_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards the members declared below it, which request handlers and the test's own thread both
  // use. The ones above are set up before the listener thread serves requests.
  std::mutex mutex_;
  std::vector<json> sent_;
  bool webhook_ = false;
  bool fail_sends_ = false;
  int webhook_removals_ = 0;
  json webhook_request_;
  int64_t last_update_id_ = 1000;
  // Starts as a valid answer with an empty list, so a read before any message arrived reports no
  // updates and not an error.
  json updates_ = json{{"ok", true}, {"result", json::array()}};
};

void configure_channels(ServerConfig& c, int smtp_port, const std::string& bot_base,
                        const std::string& password = "s3cret") {
  c.notifications.smtp_host = "127.0.0.1";
  c.notifications.smtp_port = smtp_port;
  c.notifications.smtp_security = "none";
  c.notifications.smtp_user = "velmora";
  c.notifications.smtp_password = password;
  c.notifications.smtp_sender = "alerts@velmora.test";
  c.notifications.telegram_token = "123:test-token";
  c.notifications.telegram_api_base = bot_base;
  c.notifications.channel_timeout_ms = 3000;
  c.notifications.delivery_interval_ms = 100;
  c.notifications.daily_feed_minute = -1;
}

// A failed ASSERT leaves this helper but not the test that called it, so the test carries on with
// the old preferences. The printed response body then explains the failures that follow.
void save_preferences(TestServer& s, const SignedIn& who, const json& prefs) {
  auto res = post(s, "/api/settings",
                  {{"userId", who.account.user_id},
                   {"organisationId", who.account.organisation_id},
                   {"settingKey", "notification_preferences"},
                   {"settingValue", prefs}},
                  who.jwt);
  ASSERT_EQ(res->status, 200) << res->body;
}

// The caller's start token, from the link the settings screen shows.
std::string start_token(TestServer& s, const SignedIn& who) {
  // Each call asks for a new link and so counts towards the limit on start links. The checks use
  // EXPECT because ASSERT needs a function returning void; on failure the result is an empty
  // string.
  json link = parse(post(s, "/api/notifications/telegram/link", json::object(), who.jwt)->body);
  EXPECT_EQ(link["ok"], true) << link.dump();
  return link.value("token", "");
}

// More than a plain read: while no webhook is set, this request makes the server fetch the bot's
// waiting updates and bind the chats whose start tokens it finds. A message passed to receive()
// has no effect until someone calls this.
json found_chats(TestServer& s, const SignedIn& who) {
  return parse(s.api().Get("/api/notifications/telegram/chats", s.api_headers(who.jwt))->body);
}

// Links a chat as a user does: opens the start link, presses Start in Telegram (the bot gets
// "/start <token>" in that chat), then clicks Find my chat.
void link_chat(TestServer& s, FakeBotApi& bot, const SignedIn& who, const std::string& chat_id) {
  // Telegram sends chat ids as numbers and the server reports them as strings, so "777" goes in as
  // 777 and is looked for as "777" below. The id must be numeric, because stoll throws otherwise.
  bot.receive({{"id", std::stoll(chat_id)}, {"first_name", "Chat " + chat_id}}, "/start " + start_token(s, who));
  json found = found_chats(s, who);
  ASSERT_EQ(found["ok"], true) << found.dump();
  bool linked = false;
  // Looks through the whole list, since a user may have linked other chats before this one.
  for (const json& chat : found["chats"]) linked = linked || chat["id"] == chat_id;
  ASSERT_TRUE(linked) << found.dump();
}

// An insight added through the operator's command line, like any other new insight.
std::string add_insight(TestServer& s, const std::string& org, const std::string& title, const std::string& severity) {
  // The fingerprint follows the title, for example "f-Revenue fell", so two insights with
  // different titles never share one.
  json ids = s.admin({"add-insights", "--organisation", org},
                     json{{"title", title}, {"severity", severity}, {"fingerprint", "f-" + title}}.dump())["ids"];
  return ids[0];
}

// Polls for about five seconds, 100 rounds of 50 ms, plus the time the condition itself takes, and
// returns as soon as it holds. The last call covers a change during the final sleep. The condition
// may run up to 101 times, so it must not change what it measures.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 100; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

TEST(MailCompositionTest, AddressesAndHeadersCannotBeInjected) {
  for (const char* good : {"ana@example.com", "a.b+tag@sub.example.org"})
    EXPECT_TRUE(notifications::valid_email_address(good)) << good;
  for (const char* bad :
       {"", "ana", "ana@", "@example.com", "ana@example", "ana@example.com\r\nBcc: x@y.z", "a b@example.com"})
    EXPECT_FALSE(notifications::valid_email_address(bad)) << bad;
  // The subject tries to smuggle in a Bcc header, and the body holds a line with a single dot,
  // which in SMTP would end the message early. CR and LF each become a space, hence the two spaces
  // in "Drop  Bcc:", and the text stays inside the subject.
  std::string mail = notifications::compose_mail(
      "alerts@velmora.test", {"ana@example.com", "Drop\r\nBcc: evil@example.com", "line\n.\nend", "<p>x</p>"},
      1'760'000'000'000, "b1");
  EXPECT_EQ(mail.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(mail.find("Subject: Drop  Bcc: evil@example.com\r\n"), std::string::npos);
  EXPECT_NE(mail.find("\r\n..\r\n"), std::string::npos) << "a lone dot line is doubled";
  EXPECT_NE(mail.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
  EXPECT_NE(mail.find("Content-Type: text/html; charset=UTF-8"), std::string::npos);
}

// The command must open the text and be followed by a space or by "@bot" and a space. Extra spaces
// before the token are skipped and it ends at the next space, so "/start   abc  and more" gives
// "abc". Anything else gives an empty string, which means no token.
TEST(TelegramLinkTest, TheStartTokenIsReadOnlyFromAStartCommand) {
  struct Case {
    const char* text;
    const char* token;
  } cases[] = {
      {"/start abc_DEF-123", "abc_DEF-123"},
      {"/start@velmora_test_bot abc", "abc"},
      {"/start   abc  and more", "abc"},
      {"/start", ""},
      {"/start ", ""},
      {"/startabc", ""},
      {"/stop abc", ""},
      {"hello /start abc", ""},
      {"/start@velmora_test_bot", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(notifications::start_token_of(c.text), c.token) << c.text;
}

TEST(NotificationsTest, ChannelStatusFollowsTheOperatorsSettings) {
  FakeBotApi bot("123:test-token");
  {
    // No channel is configured here, so both read false and the bot has no name. A test message is
    // then answered with ok false.
    TestServer bare([](ServerConfig& c) { c.notifications.daily_feed_minute = -1; });
    SignedIn user = bare.signed_in("ana@example.com");
    auto res = bare.api().Get("/api/notifications", bare.api_headers(user.jwt));
    EXPECT_EQ(parse(res->body)["channels"], json({{"email", false}, {"telegram", false}, {"telegramBot", ""}}));
    auto test = post(bare, "/api/notifications/test", {{"channel", "email"}, {"overrides", json::object()}}, user.jwt);
    EXPECT_EQ(parse(test->body)["ok"], false);
  }
  // No mail sink runs in this test, yet e-mail must read true: the status follows the settings and
  // not a connection attempt. The bot's name is not configured, so it has to come from the fake's
  // getMe.
  TestServer server([&](ServerConfig& c) { configure_channels(c, 1, bot.base()); });
  SignedIn user = server.signed_in("ana@example.com");
  auto res = server.api().Get("/api/notifications", server.api_headers(user.jwt));
  EXPECT_EQ(parse(res->body)["channels"],
            json({{"email", true}, {"telegram", true}, {"telegramBot", "@velmora_test_bot"}}));
  EXPECT_EQ(server.api().Get("/api/notifications")->status, 401);
}

TEST(NotificationsTest, TestMessagesReachTheSinksOrSayWhyNot) {
  SmtpSink smtp;
  FakeBotApi bot("123:test-token");
  TestServer server([&](ServerConfig& c) { configure_channels(c, smtp.port(), bot.base()); });
  SignedIn user = server.signed_in("ana@example.com");
  save_preferences(server, user,
                   {{"email", {{"enabled", true}, {"address", "ops@example.com"}}},
                    {"telegram", {{"enabled", true}, {"chatId", "777"}}}});
  // Saving a chat id in the preferences does not link it. The chat also has to be bound by its
  // start token, so a Telegram test needs both steps.
  link_chat(server, bot, user, "777");
  link_chat(server, bot, user, "404");  // linked once, then the user blocked the bot

  auto mail =
      post(server, "/api/notifications/test",
           {{"channel", "email"}, {"overrides", {{"email", {{"enabled", true}, {"address", "ops@example.com"}}}}}},
           user.jwt);
  ASSERT_EQ(parse(mail->body), json({{"ok", true}})) << mail->body;
  auto arrived = smtp.messages(1);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_NE(arrived[0].find("X-Envelope-To: ops@example.com"), std::string::npos);
  EXPECT_NE(arrived[0].find("Subject: Velmora test notification"), std::string::npos);
  EXPECT_NE(arrived[0].find("multipart/alternative"), std::string::npos);

  auto tg = post(server, "/api/notifications/test",
                 {{"channel", "telegram"}, {"overrides", {{"telegram", {{"chatId", "777"}}}}}}, user.jwt);
  ASSERT_EQ(parse(tg->body), json({{"ok", true}})) << tg->body;
  ASSERT_EQ(bot.sent().size(), 1u);
  EXPECT_EQ(bot.sent()[0]["chat_id"], "777");

  struct Case {
    const char* name;
    json body;
    std::string error_part;
  };
  const std::vector<Case> failures = {
      {"not an address",
       {{"channel", "email"}, {"overrides", {{"email", {{"address", "not-an-address"}}}}}},
       "is not an e-mail address"},
      {"unreachable chat",
       {{"channel", "telegram"}, {"overrides", {{"telegram", {{"chatId", "404"}}}}}},
       "cannot reach this Telegram chat"},
      {"no chat", {{"channel", "telegram"}, {"overrides", json::object()}}, "No Telegram chat is linked"},
  };
  for (const Case& c : failures) {
    // Saving the overrides first makes the bad address the user's own, so the request passes the
    // ownership check and fails on the address format, which is the error wanted here. In the last
    // case it leaves no chat id in the preferences, and the answer is that no chat is linked
    // although 777 and 404 are still bound.
    save_preferences(server, user, c.body["overrides"]);
    json answer = parse(post(server, "/api/notifications/test", c.body, user.jwt)->body);
    EXPECT_EQ(answer["ok"], false) << c.name;
    EXPECT_NE(answer.value("error", "").find(c.error_part), std::string::npos) << c.name << ": " << answer.dump();
  }
  // An unknown channel is a malformed request and gets status 400, while a known channel that
  // cannot deliver gets an answer with ok false and a sentence for the user.
  EXPECT_EQ(post(server, "/api/notifications/test", {{"channel", "pigeon"}}, user.jwt)->status, 400);
}

TEST(NotificationsTest, TestMessagesGoOnlyToTheCallersOwnAddressAndChatAndAreRateLimited) {
  SmtpSink smtp;
  FakeBotApi bot("123:test-token");
  TestServer server([&](ServerConfig& c) { configure_channels(c, smtp.port(), bot.base()); });
  SignedIn user = server.signed_in("ana@example.com");
  SignedIn bob = server.signed_in("bob@example.org");
  save_preferences(server, user, {{"telegram", {{"enabled", true}, {"chatId", "777"}}}});
  link_chat(server, bot, user, "777");
  // Chat 31337 is truly linked, but to Bob. That separates "linked by someone else" from 4242,
  // which nobody linked; both must give the same answer, so the caller cannot tell which ids are
  // in use.
  link_chat(server, bot, bob, "31337");
  auto test = [&](const json& overrides, const std::string& channel = "email") {
    return post(server, "/api/notifications/test", {{"channel", channel}, {"overrides", overrides}}, user.jwt);
  };
  struct Case {
    const char* name;
    json overrides;
    const char* channel;
    const char* error;  // nullptr: sent
  } cases[] = {
      {"a stranger's address",
       {{"email", {{"address", "victim@example.org"}}}},
       "email",
       "Test e-mails go only to your own address: your account's, or the one saved in your notification settings."},
      {"a chat someone else linked",
       {{"telegram", {{"chatId", "31337"}}}},
       "telegram",
       "Test messages go only to a Telegram chat you linked: open the bot with the link above, press Start, then "
       "click Find my chat."},
      {"a chat id typed in, linked by nobody",
       {{"telegram", {{"chatId", "4242"}}}},
       "telegram",
       "Test messages go only to a Telegram chat you linked: open the bot with the link above, press Start, then "
       "click Find my chat."},
      {"the account's address, in other capitals", {{"email", {{"address", "ANA@example.com"}}}}, "email", nullptr},
      {"the saved chat", {{"telegram", {{"chatId", "777"}}}}, "telegram", nullptr},
  };
  for (const auto& c : cases) {
    json answer = parse(test(c.overrides, c.channel)->body);
    if (c.error)
      EXPECT_EQ(answer, json({{"ok", false}, {"error", c.error}})) << c.name;
    else
      EXPECT_EQ(answer, json({{"ok", true}})) << c.name << ": " << answer.dump();
  }
  EXPECT_EQ(smtp.messages(1).size(), 1u) << "nothing went to the stranger";
  EXPECT_EQ(bot.sent().size(), 1u);
  // 100 in a row: a few go out, the rest are refused.
  int sent = 2, refused = 0;
  // Empty overrides with no saved address fall back to the account's own address, so these
  // requests are valid and only the limit can refuse them.
  for (int i = 0; i < 100; ++i) {
    auto res = test(json::object());
    if (res->status == 429)
      ++refused;
    else if (parse(res->body)["ok"] == true)
      ++sent;
  }
  // The count starts at 2 for the two messages sent by the cases above. Three of the hundred go
  // out, making 5, and the other 97 get status 429.
  EXPECT_EQ(sent, 5);
  EXPECT_EQ(refused, 97);
}

TEST(NotificationsTest, RefusedLoginAndTimeoutsArePlainSentences) {
  SmtpSink smtp;
  // A Bot API that accepts the connection but never answers.
  httplib::Server silent;
  // The pattern matches every POST path. The answer takes 1500 ms against a channel timeout of 500
  // ms, so the client gives up first and the test sees the timeout.
  silent.Post(R"(.*)", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("{}", "application/json");
  });
  int port = silent.bind_to_any_port("127.0.0.1");
  std::thread t([&] { silent.listen_after_bind(); });
  TestServer server([&](ServerConfig& c) {
    configure_channels(c, smtp.port(), "http://127.0.0.1:" + std::to_string(port), "wrong");
    c.notifications.channel_timeout_ms = 500;
    // The name is configured because this API would not answer getMe in time either.
    c.notifications.telegram_bot_name = "velmora_test_bot";
  });
  SignedIn user = server.signed_in("ana@example.com");
  save_preferences(server, user, {{"telegram", {{"enabled", true}, {"chatId", "1"}}}});
  // This bot never answers, so the chat is linked as reading its start message would.
  notifications::save_telegram_token(server.ctx().store, user.account.user_id, crypto::sha256_hex("t1"),
                                     server.ctx().now() + 60'000);
  // The store knows a start token by its SHA-256 hash, so saving and binding must hash the same
  // text. The token has to be saved first and still be valid; here it has one minute left.
  ASSERT_TRUE(notifications::bind_telegram_chat(server.ctx().store, crypto::sha256_hex("t1"), {"1", "Ana", ""}));
  json mail = parse(
      post(server, "/api/notifications/test", {{"channel", "email"}, {"overrides", json::object()}}, user.jwt)->body);
  EXPECT_EQ(mail, json({{"ok", false}, {"error", "The SMTP server refused the login."}}));
  json tg = parse(post(server, "/api/notifications/test",
                       {{"channel", "telegram"}, {"overrides", {{"telegram", {{"chatId", "1"}}}}}}, user.jwt)
                      ->body);
  EXPECT_EQ(tg, json({{"ok", false}, {"error", "Telegram did not answer in time. Try again in a moment."}}));
  silent.stop();
  t.join();
}

TEST(NotificationsTest, ChatsAreBoundToTheUserWhoseStartTokenArrivedInThem) {
  FakeBotApi bot("123:test-token");
  TestServer server([&](ServerConfig& c) { configure_channels(c, 1, bot.base()); });
  SignedIn ana = server.signed_in("ana@example.com");
  SignedIn bob = server.signed_in("bob@example.org");  // another tenant

  json link = parse(post(server, "/api/notifications/telegram/link", json::object(), ana.jwt)->body);
  ASSERT_EQ(link["ok"], true) << link.dump();
  std::string token = link["token"];
  EXPECT_EQ(link["link"], "https://t.me/velmora_test_bot?start=" + token);
  // The token travels in a t.me link, where Telegram accepts only letters, digits, underscore and
  // hyphen in the start parameter. Any other character would break the link.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
            std::string::npos);
  // A newer link does not cancel the older one: the first token is still used successfully below,
  // after this second one was issued.
  EXPECT_NE(start_token(server, ana), token) << "every link carries a fresh token";

  json ana_chat = {{"id", 555}, {"first_name", "Ana"}, {"username", "ana"}};
  bot.receive(ana_chat, "/start " + token);
  bot.receive({{"id", -42}, {"title", "Ops room"}}, "hello bot");               // no token: nobody's
  bot.receive({{"id", 666}, {"first_name", "Mallory"}}, "/start not-a-token");  // unknown token
  bot.receive({{"id", 667}, {"first_name", "Mallory"}}, "/start " + token);     // spent above
  // One request reads all four messages in order. Chat 555 spends the token, so 667, which brings
  // the same token later, gets nothing; -42 and 666 carry no valid token.
  EXPECT_EQ(found_chats(server, ana),
            json::parse(R"({"ok":true,"chats":[{"id":"555","title":"Ana","username":"ana"}]})"));
  EXPECT_EQ(found_chats(server, bob), json::parse(R"({"ok":true,"chats":[]})")) << "no other tenant's chats";

  // A group links with "/start@bot <token>"; a token left unused past its hour links nothing.
  bot.receive({{"id", -77}, {"title", "Sales"}}, "/start@velmora_test_bot " + start_token(server, ana));
  // A group has no username, so that key is left out of its entry. The group comes ahead of chat
  // 555 in the list.
  EXPECT_EQ(found_chats(server, ana)["chats"][0], json::parse(R"({"id":"-77","title":"Sales"})"));
  std::string stale = start_token(server, bob);
  // 61 minutes is just past the token's hour. The sign-in tokens expire as well, so they are
  // renewed next; otherwise the requests would fail for that reason and prove nothing about the
  // start token.
  server.advance_clock_ms(61 * 60'000);
  for (SignedIn* who : {&ana, &bob}) who->jwt = server.jwt_for(who->fallback);  // tokens last 15 min
  bot.receive({{"id", 888}, {"first_name", "Bob"}}, "/start " + stale);
  // Ana's request is the one that reads Bob's stale message. Binding goes by token and not by who
  // asks, so she keeps her two chats, 555 and -77, and gains none.
  EXPECT_EQ(found_chats(server, ana)["chats"].size(), 2u);
  EXPECT_EQ(found_chats(server, bob)["chats"], json::array());

  // Bob cannot reach Ana's chat: not by a test message, not by saving its id for his deliveries.
  save_preferences(server, bob, {{"minSeverity", "low"}, {"telegram", {{"enabled", true}, {"chatId", "555"}}}});
  json test = parse(post(server, "/api/notifications/test",
                         {{"channel", "telegram"}, {"overrides", {{"telegram", {{"chatId", "555"}}}}}}, bob.jwt)
                        ->body);
  EXPECT_EQ(test["ok"], false);
  add_insight(server, bob.account.organisation_id, "Bob's news", "high");
  json digest = parse(post(server, "/api/notifications/digest", json::object(), bob.jwt)->body);
  EXPECT_EQ(digest["sent"], 0) << digest.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the delivery worker's turns too
  EXPECT_TRUE(bot.sent().empty()) << bot.sent().size();

  // Start links are cheap but not free: sixty in ten minutes, then 429.
  int refused = 0;
  // Bob's only earlier link was made before the clock moved 61 minutes, so it no longer counts.
  // Sixty of these 70 requests pass and 10 are refused.
  for (int i = 0; i < 70; ++i)
    refused += post(server, "/api/notifications/telegram/link", json::object(), bob.jwt)->status == 429;
  EXPECT_EQ(refused, 10);
}

TEST(NotificationsTest, OnlyTheOperatorTakesTheBotFromAWebhook) {
  FakeBotApi bot("123:test-token");
  TestServer server([&](ServerConfig& c) { configure_channels(c, 1, bot.base()); });
  SignedIn user = server.signed_in("ana@example.com");
  // With the webhook set the fake answers getUpdates with 409, and the user must get a sentence
  // that mentions the webhook.
  bot.set_webhook(true);
  json found = found_chats(server, user);
  EXPECT_EQ(found["ok"], false);
  EXPECT_NE(found["error"].get<std::string>().find("webhook"), std::string::npos);

  json relinked = parse(post(server, "/api/notifications/telegram/relink", json::object(), user.jwt)->body);
  EXPECT_EQ(relinked["ok"], false);
  EXPECT_NE(relinked["error"].get<std::string>().find("velmora-server admin telegram-relink"), std::string::npos)
      << relinked.dump();
  EXPECT_EQ(bot.webhook_removals(), 0) << "a signed-in user never makes the bot drop its webhook";

  std::string dir = make_temp_dir("velmora-tg-token");
  std::string token_file = dir + "/token";
  std::ofstream(token_file) << "123:test-token\n";
  // The file ends in a newline, yet the call has to reach a path holding the bare token, so the
  // command must strip it.
  EXPECT_EQ(server.admin({"telegram-relink", "--telegram-token-file", token_file, "--telegram-api-base", bot.base()}),
            json({{"webhookRemoved", true}}));
  EXPECT_EQ(bot.webhook_removals(), 1);
  // The same request that was refused above now succeeds, because getUpdates works again once the
  // webhook is gone. No one wrote to the bot, so the list is empty.
  relinked = parse(post(server, "/api/notifications/telegram/relink", json::object(), user.jwt)->body);
  EXPECT_EQ(relinked, json::parse(R"({"ok":true,"chats":[]})"));
  fs::remove_all(dir);
}

TEST(NotificationsTest, WithTheOperatorsWebhookStartMessagesArriveSignedAndBindTheSameWay) {
  FakeBotApi bot("123:test-token");
  TestServer server([&](ServerConfig& c) { configure_channels(c, 1, bot.base()); });
  SignedIn ana = server.signed_in("ana@example.com");
  std::string dir = make_temp_dir("velmora-tg-token");
  std::string token_file = dir + "/token";
  std::ofstream(token_file) << "123:test-token\n";
  const std::string url = "https://velmora.example/api/notifications/telegram/webhook";
  EXPECT_EQ(server.admin({"telegram-webhook", "--url", url, "--telegram-token-file", token_file, "--telegram-api-base",
                          bot.base()}),
            json({{"webhook", url}}));
  json set = bot.webhook_request();
  EXPECT_EQ(set["url"], url);
  std::string secret = set["secret_token"];
  EXPECT_GE(secret.size(), 32u);

  // Posts an update the way Telegram does, with the secret in its header and no sign-in. An empty
  // signature leaves the header out altogether, which is a different case from a wrong value.
  auto deliver = [&](const std::string& signature, const json& update) {
    httplib::Headers headers;
    if (!signature.empty()) headers.emplace("X-Telegram-Bot-Api-Secret-Token", signature);
    return server.api().Post("/api/notifications/telegram/webhook", headers, update.dump(), "application/json");
  };
  auto start = [&](int64_t chat, const std::string& token) {
    return json{{"update_id", 7},
                {"message", {{"chat", {{"id", chat}, {"first_name", "Ana"}}}, {"text", "/start " + token}}}};
  };
  // Each attempt has its own chat and a fresh, valid token, so the signature alone decides. Only
  // 903 may show up afterwards; 901 or 902 in the list would mean a refused update was still
  // processed.
  EXPECT_EQ(deliver("", start(901, start_token(server, ana)))->status, 401);
  EXPECT_EQ(deliver(secret + "x", start(902, start_token(server, ana)))->status, 401);
  EXPECT_EQ(deliver(secret, start(903, start_token(server, ana)))->status, 200);
  // Updates come to us, so nothing is read from the Bot API (which refuses while a webhook is set).
  EXPECT_EQ(found_chats(server, ana), json::parse(R"({"ok":true,"chats":[{"id":"903","title":"Ana"}]})"));

  // Back to reading: the webhook and its secret are gone.
  server.admin({"telegram-relink", "--telegram-token-file", token_file, "--telegram-api-base", bot.base()});
  // The secret that worked a moment ago must stop working once the webhook is removed, even with a
  // valid start token.
  EXPECT_EQ(deliver(secret, start(904, start_token(server, ana)))->status, 401);
  EXPECT_EQ(found_chats(server, ana)["ok"], true);
  fs::remove_all(dir);
}

TEST(NotificationsTest, NewInsightsAreDeliveredOnceEachAcrossARestartAndRetriedAfterAFailure) {
  SmtpSink smtp;
  FakeBotApi bot("123:test-token");
  std::string data_dir = make_temp_dir("velmora-delivery");
  SignedIn ana;
  {
    TestServer server([&](ServerConfig& c) {
      configure_channels(c, smtp.port(), bot.base());
      // Both servers in this test use the same directory, so the second one starts from the
      // deliveries and failures the first one recorded.
      c.data_dir = data_dir;
    });
    ana = server.signed_in("ana@example.com");
    save_preferences(server, ana,
                     {{"proactive", true},
                      {"minSeverity", "medium"},
                      {"email", {{"enabled", true}, {"address", ""}}},
                      {"telegram", {{"enabled", true}, {"chatId", "777"}}}});
    link_chat(server, bot, ana, "777");
    // Let the worker set its mark first, as a running server would have done long before.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    add_insight(server, ana.account.organisation_id, "Revenue fell", "high");
    add_insight(server, ana.account.organisation_id, "Minor wobble", "low");  // below the minimum
    ASSERT_TRUE(eventually([&] { return smtp.messages().size() == 1 && bot.sent().size() == 1; }));
    EXPECT_NE(smtp.messages()[0].find("X-Envelope-To: ana@example.com"), std::string::npos);
    EXPECT_NE(smtp.messages()[0].find("[High] Revenue fell"), std::string::npos);

    // From here the mail succeeds while Telegram answers 502. The two channels are tracked
    // separately, so the retry may resend the Telegram message but not the mail.
    bot.fail_sends(true);
    add_insight(server, ana.account.organisation_id, "Stock ran out", "medium");
    ASSERT_TRUE(eventually([&] { return smtp.messages().size() == 2; }));
  }
  bot.fail_sends(false);
  {
    TestServer restarted([&](ServerConfig& c) {
      configure_channels(c, smtp.port(), bot.base());
      c.data_dir = data_dir;
    });
    // The failed Telegram message waits its back-off (a minute): move the clock past it.
    restarted.advance_clock_ms(2 * 60'000);
    ASSERT_TRUE(eventually([&] { return bot.sent().size() == 2; }));
    // Half a second gives the worker about five more turns, enough for a duplicate to show. The
    // mail count of 2 also proves that the low insight was never sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(smtp.messages().size(), 2u) << "nothing is sent twice after the restart";
    EXPECT_EQ(bot.sent().size(), 2u);
    EXPECT_NE(bot.sent()[1]["text"].get<std::string>().find("Stock ran out"), std::string::npos);
  }
  fs::remove_all(data_dir);
}

TEST(NotificationsTest, DigestSendsTodaysUnsentInsightsOncePerChannel) {
  SmtpSink smtp;
  FakeBotApi bot("123:test-token");
  TestServer server([&](ServerConfig& c) {
    configure_channels(c, smtp.port(), bot.base());
    c.notifications.delivery_interval_ms = 60'000;  // the digest alone sends here
  });
  SignedIn ana = server.signed_in("ana@example.com");
  save_preferences(
      server, ana,
      {{"minSeverity", "low"}, {"email", {{"enabled", true}}}, {"telegram", {{"enabled", true}, {"chatId", "777"}}}});
  link_chat(server, bot, ana, "777");
  add_insight(server, ana.account.organisation_id, "Revenue fell", "high");
  add_insight(server, ana.account.organisation_id, "Refunds rose", "low");

  json first = parse(post(server, "/api/notifications/digest", json::object(), ana.jwt)->body);
  // The number sent counts channels, not insights: one mail and one Telegram message, each listing
  // both insights. A single insight over two channels also gives 2.
  EXPECT_EQ(first, json({{"sent", 2}, {"errors", json::array()}}));
  ASSERT_EQ(smtp.messages(1).size(), 1u);
  EXPECT_NE(smtp.messages()[0].find("Velmora digest: 2 new insights"), std::string::npos);
  EXPECT_NE(bot.sent()[0]["text"].get<std::string>().find("Refunds rose"), std::string::npos);

  json second = parse(post(server, "/api/notifications/digest", json::object(), ana.jwt)->body);
  EXPECT_EQ(second, json({{"sent", 0}, {"errors", json::array()}}));

  bot.fail_sends(true);
  add_insight(server, ana.account.organisation_id, "Stock ran out", "medium");
  // E-mail takes the new insight and Telegram fails, so one is sent and one error is reported: a
  // failing channel does not stop the other. The search from position 0 below checks that the
  // error starts with the channel's name.
  json third = parse(post(server, "/api/notifications/digest", json::object(), ana.jwt)->body);
  EXPECT_EQ(third["sent"], 1);
  ASSERT_EQ(third["errors"].size(), 1u);
  EXPECT_EQ(third["errors"][0].get<std::string>().rfind("Telegram: ", 0), 0u) << third.dump();
}

TEST(NotificationsTest, DigestSendsRunOnTheJobRunnerWithinTheWorkspacesLimit) {
  // A Bot API that takes a while with every message: the digests are still sending while more arrive.
  httplib::Server slow;
  std::atomic<int> sends{0};
  slow.Post(R"(.*sendMessage)", [&](const httplib::Request&, httplib::Response& res) {
    ++sends;
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    res.set_content(R"({"ok":true,"result":{}})", "application/json");
  });
  int port = slow.bind_to_any_port("127.0.0.1");
  std::thread t([&] { slow.listen_after_bind(); });
  TestServer server([&](ServerConfig& c) {
    configure_channels(c, 1, "http://127.0.0.1:" + std::to_string(port));
    c.notifications.smtp_host.clear();  // Telegram alone
    c.notifications.delivery_interval_ms = 60'000;
    // Two digests per workspace may run at once. Each one holds its place for at least the 1200 ms
    // the slow API takes.
    c.jobs_per_workspace = 2;
  });
  SignedIn ana = server.signed_in("ana@example.com");
  SignedIn bob = server.signed_in("bob@example.com");
  for (const SignedIn* who : {&ana, &bob}) {
    save_preferences(server, *who, {{"minSeverity", "low"}, {"telegram", {{"enabled", true}, {"chatId", "777"}}}});
    // This bot answers only sendMessage, so the chat is linked as reading its start message would.
    std::string token = "start-" + who->account.user_id;
    notifications::save_telegram_token(server.ctx().store, who->account.user_id, crypto::sha256_hex(token),
                                       server.ctx().now() + 60'000);
    // Both users bind the same chat 777. A binding belongs to a user, so the second does not take
    // the chat from the first; the tokens differ because each contains the user's id.
    ASSERT_TRUE(notifications::bind_telegram_chat(server.ctx().store, crypto::sha256_hex(token), {"777", "Chat", ""}));
    add_insight(server, who->account.organisation_id, "Revenue fell", "high");
  }

  // Five at once from one workspace: two run (its limit), the others are refused at once.
  std::vector<int> statuses(5, 0);
  std::vector<std::string> codes(5);
  std::vector<std::thread> callers;
  for (size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value, so each thread writes its own slot and needs no lock. The
    // vectors have their full size beforehand, since growing them would move the slots. Starting
    // all five takes about 100 ms, well within one slow send, so they overlap.
    callers.emplace_back([&, i] {
      auto res = post(server, "/api/notifications/digest", json::object(), ana.jwt);
      statuses[i] = res ? res->status : -1;
      if (res && res->status != 200) codes[i] = parse(res->body).value("code", "");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Meanwhile the sends hold the runner, not a request worker: another workspace is served.
  ASSERT_TRUE(eventually([&] { return server.ctx().jobs->load_of(ana.account.organisation_id) == 2; }));
  auto other = post(server, "/api/notifications/digest", json::object(), bob.jwt);
  ASSERT_TRUE(other);
  EXPECT_EQ(parse(other->body), json({{"sent", 1}, {"errors", json::array()}}));
  // The callers must finish before their results are read. Of the five, two get 200 and three get
  // 429 with the code WORKSPACE_BUSY.
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 2) << json(statuses).dump();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 3) << json(statuses).dump();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "WORKSPACE_BUSY"), 3) << json(codes).dump();
  // A finished digest gives its place back; otherwise the workspace would stay busy for good after
  // two digests.
  EXPECT_EQ(server.ctx().jobs->load_of(ana.account.organisation_id), 0u);
  slow.stop();
  t.join();
}

TEST(NotificationsTest, ADigestPastItsDeadlineSendsNoFurtherChannel) {
  SmtpSink smtp;
  FakeBotApi bot("123:test-token");
  TestServer server([&](ServerConfig& c) {
    configure_channels(c, smtp.port(), bot.base());
    c.notifications.delivery_interval_ms = 60'000;  // the digest alone sends here
  });
  SignedIn ana = server.signed_in("ana@example.com");
  save_preferences(
      server, ana,
      {{"minSeverity", "low"}, {"email", {{"enabled", true}}}, {"telegram", {{"enabled", true}, {"chatId", "777"}}}});
  link_chat(server, bot, ana, "777");
  add_insight(server, ana.account.organisation_id, "Revenue fell", "high");
  // The deadline is the present moment, so it has passed by the time a channel is looked at. Each
  // of the two channels then reports an error, e-mail first, and no message leaves.
  notifications::DigestOutcome late =
      notifications::send_digest(server.ctx().store, server.ctx().config, ana.account.user_id, "ana@example.com",
                                 ana.account.organisation_id, std::chrono::steady_clock::now());
  EXPECT_EQ(late.sent, 0);
  ASSERT_EQ(late.errors.size(), 2u);
  EXPECT_EQ(late.errors[0], "Email: not sent, the digest ran out of time. Send it again in a moment.");
  EXPECT_TRUE(bot.sent().empty());
  // Nothing was recorded as sent: the next digest sends it.
  json next = parse(post(server, "/api/notifications/digest", json::object(), ana.jwt)->body);
  EXPECT_EQ(next, json({{"sent", 2}, {"errors", json::array()}}));
}

}  // namespace
}  // namespace velmora::testing
