// The human check of anonymous registration with a reCAPTCHA secret configured (the desktop
// build's pass is the operator's choice), and the per-address limit on registration attempts.
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_recaptcha.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

// ---- human check and registration limits ---------------------------------------------------

TEST(HumanCheckTest, WithASecretTheDesktopPassIsOffUnlessTheOperatorTurnsItOn) {
  FakeRecaptcha fake;
  struct Case {
    const char* name;
    json token;  // null: member absent
    int status;
  };
  const Case cases[] = {
      {"no token", nullptr, 400},   {"empty token", "", 400},      {"desktop", "desktop", 400},
      {"failed check", "bad", 400}, {"passed check", "good", 201},
  };
  TestServer server([&](ServerConfig& cfg) {
    cfg.recaptcha_secret = "shh";
    cfg.recaptcha_verify_url = fake.url();
  });
  int n = 0;
  for (const Case& c : cases) {
    json body = {{"email", "hc" + std::to_string(n++) + "@example.com"}, {"password", "longenough"}};
    json first = json::object();
    if (!c.token.is_null()) body["captchaToken"] = first["captchaToken"] = c.token;
    auto res = post(server, "/api/onboarding/register", body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    EXPECT_EQ(post(server, "/api/onboarding/chat", first)->status, c.status == 201 ? 200 : c.status) << c.name;
  }

  // The operator's choice: the desktop build's token passes again.
  TestServer desktop([&](ServerConfig& cfg) {
    cfg.recaptcha_secret = "shh";
    cfg.recaptcha_verify_url = fake.url();
    cfg.allow_desktop_captcha = true;
  });
  EXPECT_EQ(post(desktop, "/api/onboarding/register",
                 {{"email", "desk@example.com"}, {"password", "longenough"}, {"captchaToken", "desktop"}})
                ->status,
            201);
}

TEST(HumanCheckTest, RegistrationIsRateLimitedPerAddressLikeSignIn) {
  TestServer server;
  server.create_account("taken@example.com");
  json body = {{"email", "taken@example.com"}, {"password", "longenough"}, {"captchaToken", "desktop"}};
  const int limit = server.ctx().config.login_failures_per_address;
  for (int i = 0; i < limit; ++i) {
    auto res = post(server, "/api/onboarding/register", body);
    ASSERT_EQ(res->status, 409) << "attempt " << i << ": " << res->body;
    EXPECT_EQ(parse(res->body)["code"], "EMAIL_TAKEN");
  }
  auto limited = post(server, "/api/onboarding/register", body);
  EXPECT_EQ(limited->status, 429) << limited->body;
  // A new address would still be served; so is this one once the window has passed.
  server.advance_clock_ms(server.ctx().config.login_failure_window_ms + 1);
  EXPECT_EQ(post(server, "/api/onboarding/register", body)->status, 409);
}

}  // namespace
}  // namespace velmora::testing
