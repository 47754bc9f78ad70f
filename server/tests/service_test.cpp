// The service API over real HTTP: settings, onboarding (form and dialogue, with the human check
// against a loopback stand-in for reCAPTCHA), usage, insights, and the plumbing every port
// shares: CORS, body caps, malformed JSON, unknown endpoints, the portal and the web root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fake_recaptcha.h"
#include "support/test_server.h"
#include "usage/usage_repo.h"

namespace velmora::testing {
namespace {

// ---- settings ------------------------------------------------------------------------------

TEST(SettingsTest, UpsertReplacesTheRecordOfThatKeyAndScope) {
  TestServer server;
  SignedIn s = server.signed_in("set@example.com");
  const std::string u = s.account.user_id, o = s.account.organisation_id;
  // Each write goes through the same endpoint with the same token. The response is handed back
  // unread, so the caller checks the status before parsing the body.
  auto upsert = [&](const json& body) { return post(server, "/api/settings", body, s.jwt); };

  auto first =
      upsert({{"userId", u}, {"settingKey", "agent_preferences"}, {"settingValue", {{"defaultMode", "chat"}}}});
  ASSERT_EQ(first->status, 200);
  json created = parse(first->body)["document"];
  // One second passes between the two writes so that their change times must differ. With the
  // clock standing still, the $updatedAt check below could fail although the record was replaced.
  server.advance_clock_ms(1000);
  auto second =
      upsert({{"userId", u}, {"settingKey", "agent_preferences"}, {"settingValue", {{"defaultMode", "agent"}}}});
  ASSERT_EQ(second->status, 200);
  json doc = parse(second->body)["document"];
  // The second value takes the place of the first: "chat" was stored, "agent" comes back.
  EXPECT_EQ(doc["setting_value"]["defaultMode"], "agent");
  EXPECT_EQ(doc["setting_key"], "agent_preferences");
  // The replaced record answers with its own id and creation time, and the new change time.
  EXPECT_EQ(doc["$id"], created["$id"]);
  EXPECT_EQ(doc["$createdAt"], created["$createdAt"]);
  EXPECT_NE(doc["$updatedAt"], created["$updatedAt"]);
  // The same user and key with a workspace added is a separate record. The table below reads
  // "agent" for the user alone and false for user and workspace together, so this write must leave
  // the earlier one untouched. A stored false is also a real value, not a missing one.
  ASSERT_EQ(upsert({{"userId", u}, {"organisationId", o}, {"settingKey", "agent_preferences"}, {"settingValue", false}})
                ->status,
            200);
  ASSERT_EQ(upsert({{"organisationId", o}, {"settingKey", "ai_feed_enabled"}, {"settingValue", true}})->status, 200);
  // The two ai_instruction keys share a prefix and differ in their last part. One holds an object
  // and the other plain text, so the prefix listings also show that values of different kinds come
  // back unchanged.
  ASSERT_EQ(upsert({{"organisationId", o},
                    {"settingKey", "ai_instruction:knowledge_base:d1"},
                    {"settingValue", {{"datasetName", "x"}}}})
                ->status,
            200);
  // Listings are newest first; d2 is written a second later, so it comes first whatever the ids.
  server.advance_clock_ms(1000);
  ASSERT_EQ(
      upsert({{"organisationId", o}, {"settingKey", "ai_instruction:knowledge_base:d2"}, {"settingValue", "text"}})
          ->status,
      200);

  // The values are the expected setting_value members in the order served. An empty list means the
  // request succeeds with status 200 but finds no documents.
  struct Case {
    const char* name;
    std::string query;
    std::vector<json> values;
  };
  // Queries are written as they travel in the URL: %3A is a colon and %25 a percent sign. The last
  // case therefore asks for keys starting with the literal text "ai%". Taken as a LIKE pattern it
  // would match ai_feed_enabled and both ai_instruction keys; taken literally it matches none.
  const Case cases[] = {
      {"user scope only", "userId=" + u + "&settingKey=agent_preferences", {{{"defaultMode", "agent"}}}},
      {"user and workspace scope", "userId=" + u + "&organisationId=" + o + "&settingKey=agent_preferences", {false}},
      {"workspace scope", "organisationId=" + o + "&settingKey=ai_feed_enabled", {true}},
      {"prefix",
       "organisationId=" + o + "&keyStartsWith=ai_instruction%3Aknowledge_base%3A",
       {"text", {{"datasetName", "x"}}}},
      {"prefix with limit", "organisationId=" + o + "&keyStartsWith=ai_instruction:&limit=1", {"text"}},
      {"zero limit counts as absent",
       "organisationId=" + o + "&keyStartsWith=ai_instruction:&limit=0",
       {"text", {{"datasetName", "x"}}}},
      {"missing key", "userId=" + u + "&settingKey=agent_reports", {}},
      {"a LIKE pattern is no wildcard", "organisationId=" + o + "&keyStartsWith=ai%25", {}},
  };
  for (const Case& c : cases) {
    auto res = server.api().Get("/api/settings?" + c.query, server.api_headers(s.jwt));
    // An httplib result is false when no response arrived, so it is tested before res-> is used.
    ASSERT_TRUE(res) << c.name;
    ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
    std::vector<json> got;
    // The parsed body needs a name of its own. Looping directly over parse(...)["documents"] would
    // leave a reference into a temporary that can be gone before the first pass.
    json body = parse(res->body);
    for (const json& d : body["documents"]) got.push_back(d["setting_value"]);
    // Comparing whole vectors checks the count and the order as well as the values.
    EXPECT_EQ(got, c.values) << c.name;
  }
}

TEST(SettingsTest, BadRequestsAreRefusedWithAMessage) {
  TestServer server;
  SignedIn s = server.signed_in("bad@example.com");
  const std::string u = s.account.user_id;
  struct Case {
    const char* name;
    // Bodies are held as text rather than json so that the table can include input that does not
    // parse.
    std::string body;
    int status;
  };
  // Most rows leave out or spoil one member and expect 400. The unknown workspace is a well-formed
  // request, so it gets 403: the refusal is about access, not about the shape of the body.
  const Case cases[] = {
      {"no scope", R"({"settingKey":"k","settingValue":1})", 400},
      {"no key", json{{"userId", u}, {"settingValue", 1}}.dump(), 400},
      {"no value", json{{"userId", u}, {"settingKey", "k"}}.dump(), 400},
      {"key not text", json{{"userId", u}, {"settingKey", 5}, {"settingValue", 1}}.dump(), 400},
      {"malformed JSON", "{\"userId\":", 400},
      {"not an object", "[1,2]", 400},
      {"unknown workspace", json{{"organisationId", "nope"}, {"settingKey", "k"}, {"settingValue", 1}}.dump(), 403},
  };
  for (const Case& c : cases) {
    auto res = server.api().Post("/api/settings", server.api_headers(s.jwt), c.body, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    // value() yields an empty string when the member is absent, so a missing message fails here
    // just like an empty one.
    EXPECT_FALSE(parse(res->body).value("error", "").empty()) << c.name;
  }
  // Reading needs a scope too, and a limit that is not a number is refused, although limit=0 is
  // accepted in the test above. The last request has a usable query but no token, so it gets 401.
  EXPECT_EQ(server.api().Get("/api/settings", server.api_headers(s.jwt))->status, 400);
  EXPECT_EQ(server.api().Get("/api/settings?userId=" + u + "&limit=x", server.api_headers(s.jwt))->status, 400);
  EXPECT_EQ(server.api().Get("/api/settings?userId=" + u)->status, 401);
}

// ---- onboarding ----------------------------------------------------------------------------

TEST(OnboardingTest, RegisterCreatesAccountWorkspaceAndMembership) {
  TestServer server;
  // The address is sent with blanks around it and capitals inside. The sign-in below uses the
  // trimmed, lower-case form, which works only if registration stored it that way.
  json body = {{"name", "Eve"},
               {"email", " Eve@Example.com "},
               {"password", "longenough"},
               {"organisationName", "Eve Corp"},
               {"captchaToken", "desktop"}};
  auto res = post(server, "/api/onboarding/register", body);
  ASSERT_EQ(res->status, 201) << res->body;
  std::string org = parse(res->body)["organisationId"];

  // Signing in yields the value that v1_headers turns into session headers. The new user's own
  // session then reads the membership and the workspace, so the test also covers that the owner
  // may see both.
  std::string fallback = server.sign_in("eve@example.com", "longenough");
  httplib::Params q{{"queries[0]", R"({"method":"limit","values":[1]})"}};
  json members =
      parse(server.accounts().Get(server.documents_path("user_organisations"), q, server.v1_headers(fallback))->body);
  ASSERT_EQ(members["total"], 1);
  EXPECT_EQ(members["documents"][0]["organisation_id"], org);
  EXPECT_EQ(members["documents"][0]["role"], "owner");
  json workspace = parse(
      server.accounts().Get(server.documents_path("organisations") + "/" + org, server.v1_headers(fallback))->body);
  EXPECT_EQ(workspace["name"], "Eve Corp");
  EXPECT_EQ(workspace["plan"], "free");

  // Sending the identical body again must not make a second account: the answer is 409 with a
  // message that names the reason.
  auto again = post(server, "/api/onboarding/register", body);
  EXPECT_EQ(again->status, 409);
  EXPECT_NE(parse(again->body)["error"].get<std::string>().find("already exists"), std::string::npos);
}

TEST(OnboardingTest, RegisterValidatesItsInput) {
  TestServer server;
  // A body that is valid as it stands. Each case changes one member of it, so a 400 can be put
  // down to that member. It is sent unchanged at the end and must give 201, which would fail with
  // a conflict if a refused case had created the account after all.
  json good = {{"email", "ok@example.com"}, {"password", "longenough"}, {"captchaToken", "desktop"}};
  struct Case {
    const char* name;
    const char* member;
    json value;
  };
  // The password must have at least eight characters: "seven77" has seven. The number 12345678 has
  // eight digits, so it is refused for its type and not for its length.
  const Case cases[] = {
      {"no e-mail", "email", ""},
      {"e-mail without at", "email", "okexample.com"},
      {"e-mail without domain dot", "email", "ok@example"},
      {"e-mail with blank", "email", "o k@example.com"},
      {"short password", "password", "seven77"},
      {"password not text", "password", 12345678},
  };
  for (const Case& c : cases) {
    json body = good;
    body[c.member] = c.value;
    auto res = post(server, "/api/onboarding/register", body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 400) << c.name;
    EXPECT_FALSE(parse(res->body).value("error", "").empty()) << c.name;
  }
  // Empty name and organisation fall back to the e-mail.
  auto res = post(server, "/api/onboarding/register", good);
  ASSERT_EQ(res->status, 201);
  EXPECT_EQ(parse(res->body)["organisationName"], "ok@example.com's Organisation");
}

TEST(OnboardingTest, CaptchaIsCheckedWhenASecretIsConfigured) {
  FakeRecaptcha fake;
  struct Case {
    const char* name;
    bool allow_desktop;
    json token;  // null: member absent
    int status;
  };
  const Case cases[] = {
      {"passed check", true, "good", 201},
      {"failed check", true, "bad", 400},
      {"desktop allowed", true, "desktop", 201},
      {"desktop refused", false, "desktop", 400},
      {"no token, desktop refused", false, nullptr, 400},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The captcha settings are part of the server's configuration, so each case starts a server of
    // its own.
    TestServer server([&](ServerConfig& cfg) {
      cfg.recaptcha_secret = "shh";
      cfg.recaptcha_verify_url = fake.url();
      cfg.allow_desktop_captcha = c.allow_desktop;
    });
    json body = {{"email", "cap" + std::to_string(n++) + "@example.com"}, {"password", "longenough"}};
    // A null token leaves the member out of the body altogether instead of sending a JSON null.
    if (!c.token.is_null()) body["captchaToken"] = c.token;
    auto res = post(server, "/api/onboarding/register", body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    // The dialogue's first call is guarded the same way.
    json first = json::object();
    if (!c.token.is_null()) first["captchaToken"] = c.token;
    // The two endpoints report success differently: the form creates an account and answers 201,
    // the dialogue merely starts and answers 200. A refusal has the same status in both.
    EXPECT_EQ(post(server, "/api/onboarding/chat", first)->status, c.status == 201 ? 200 : c.status) << c.name;
  }
  EXPECT_EQ(fake.secret_seen, "shh");
  // "good" and "bad" each go once to the form and once to the dialogue, which makes 2 x 2 = 4
  // calls. The "desktop" token and the absent one must be decided without asking the verifier,
  // whether they are accepted or refused.
  EXPECT_EQ(fake.calls.load(), 4);  // only real tokens reach the verifier, twice each
}

// One answer of a registration dialogue and what the dialogue must say to it.
struct ChatTurn {
  std::string message;
  std::string step;  // expected step afterwards
  const char* reply_contains;
};

// Sends each answer in turn, checks the step and the reply, and returns the last reply.
json run_dialogue(TestServer& server, const std::string& session, std::initializer_list<ChatTurn> turns) {
  json r;
  for (const ChatTurn& t : turns) {
    auto res = post(server, "/api/onboarding/chat", {{"sessionId", session}, {"message", t.message}});
    // The ASSERT_ macros need a function that returns void, so this helper uses EXPECT_. A wrong
    // status or step is reported with the message that caused it, and the remaining turns are
    // still sent.
    EXPECT_EQ(res->status, 200) << t.message;
    r = parse(res->body);
    EXPECT_EQ(r["step"], t.step) << t.message;
    EXPECT_NE(r["reply"].get<std::string>().find(t.reply_contains), std::string::npos)
        << t.message << ": " << r["reply"];
  }
  return r;
}

TEST(OnboardingTest, RegistrationDialogueAsksAgainAndCreatesTheAccount) {
  TestServer server;
  // This account exists beforehand so that one turn of the dialogue can run into an address
  // already in use.
  server.create_account("taken@example.com");
  // A first call without a sessionId opens a dialogue. The server picks the id, and later turns
  // must send it back.
  auto start = post(server, "/api/onboarding/chat", json::object());
  ASSERT_EQ(start->status, 200);
  json r = parse(start->body);
  std::string session = r["sessionId"];
  EXPECT_FALSE(session.empty());
  EXPECT_EQ(r["done"], false);
  EXPECT_FALSE(r["reply"].get<std::string>().empty());

  // A refused answer leaves the step where it was, so the expected step repeats: three blanks keep
  // "name", and a malformed or taken address keeps "email". "short" has five characters and keeps
  // "password". The step also stays "password" between the two typings, so there only the reply
  // tells them apart.
  r = run_dialogue(server, session,
                   {
                       {"   ", "name", "name"},
                       {"Fay", "email", "Fay"},
                       {"not-an-address", "email", "doesn't look like an e-mail"},
                       {"taken@example.com", "email", "already exists"},
                       {"Fay@Example.com", "organisation", "company"},
                       {"", "organisation", "organisation"},
                       {"Fay Ltd", "password", "password"},
                       {"short", "password", "at least 8"},
                       // The password is asked twice, both answers masked by the page ("password" step); a second
                       // typing that differs sends the user back to choose one again.
                       {"a fine password", "password", "once more"},
                       {"a fine passw0rd", "password", "don't match"},
                       {"a fine password", "password", "once more"},
                       {"a fine password", "done", "ready"},
                   });
  EXPECT_EQ(r["done"], true);
  EXPECT_EQ(r["registration"]["email"], "fay@example.com");
  EXPECT_EQ(r["registration"]["organisationName"], "Fay Ltd");
  // The account exists and signs in with the password given in the dialogue, which was never stored.
  std::string fallback = server.sign_in("fay@example.com", "a fine password");
  EXPECT_FALSE(fallback.empty());
  {
    // The inner braces end the statement and then the connection, in reverse order of their
    // declaration, before the next request is sent.
    db::Connection conn = server.ctx().db->acquire();
    db::Statement st(conn, "SELECT COUNT(*) FROM registration_chats WHERE answers LIKE '%a fine password%'");
    st.step();
    EXPECT_EQ(st.integer(0), 0);
  }
  // An unknown session id is an error; it does not quietly open a new dialogue.
  EXPECT_EQ(post(server, "/api/onboarding/chat", {{"sessionId", "unknown"}, {"message", "hi"}})->status, 404);
}

TEST(OnboardingTest, RegistrationDialogueLetsTheUserCorrectAnEarlierAnswer) {
  TestServer server;
  std::string session = parse(post(server, "/api/onboarding/chat", json::object())->body)["sessionId"];
  // Corrections are given at the password step, where the phrase must be read as a command and not
  // taken as a password. After the new answer the dialogue returns to "password" and keeps the
  // other answers, so "Gus GmbH" is still there once the address is changed. Capitals, a full stop
  // and the spelling "organization" must not hinder recognition.
  json r =
      run_dialogue(server, session,
                   {
                       {"Gus", "email", "e-mail"},
                       {"gus@wrong.example", "organisation", "company"},
                       {"Gus GmbH", "password", "change my e-mail"},
                       {"first password", "password", "once more"},
                       // A correction in the middle of the confirmation drops the first password: it is asked again.
                       {"Change my e-mail.", "email", "e-mail address"},
                       {"gus@right.example", "password", "Gus GmbH"},
                       {"correct the organization", "organisation", "company"},
                       {"Gus AG", "password", "Gus AG"},
                       {"change my name", "name", "name"},
                       {"Gustav", "password", "Last step"},
                       {"second password", "password", "once more"},
                       {"second password", "done", "ready"},
                   });
  EXPECT_EQ(r["registration"]["email"], "gus@right.example");
  EXPECT_EQ(r["registration"]["organisationName"], "Gus AG");
  EXPECT_FALSE(server.sign_in("gus@right.example", "second password").empty());
  {
    db::Connection conn = server.ctx().db->acquire();
    // The account is made at the end of the dialogue, so the address given first and then
    // corrected must have left no user behind.
    db::Statement st(conn, "SELECT COUNT(*) FROM users WHERE email = 'gus@wrong.example'");
    st.step();
    EXPECT_EQ(st.integer(0), 0);
  }
}

// ---- usage and insights ----------------------------------------------------------------------

TEST(UsageTest, TokensThisMonthAgainstThePlan) {
  // The server's own starting plan (tests elsewhere start workspaces on "pro").
  TestServer server([](ServerConfig& cfg) { cfg.starting_plan = default_config().starting_plan; });
  SignedIn s = server.signed_in("use@example.com");
  const std::string org = s.account.organisation_id;
  // The lambda holds s by reference. Each call sends the token s.jwt has at that moment, so the
  // last reading uses the renewed one.
  auto usage = [&] {
    return parse(server.api().Get("/api/ai/usage?organisationId=" + org, server.api_headers(s.jwt))->body);
  };
  json u = usage();
  EXPECT_EQ(u["tokensUsed"], 0);
  EXPECT_EQ(u["tokenLimit"], 100000);
  EXPECT_EQ(u["accountType"], "free");
  EXPECT_EQ(u["throttled"], false);

  // Usage adds up: 1500 + 500 = 2000 tokens, and 2000 of 100000 is 2 percent.
  usage::add_usage(server.ctx().store, org, 1500);
  usage::add_usage(server.ctx().store, org, 500);
  u = usage();
  EXPECT_EQ(u["tokensUsed"], 2000);
  EXPECT_DOUBLE_EQ(u["percentage"].get<double>(), 2.0);

  // --used sets the count instead of adding to it, so the result is 4000 and not 6000. --limit
  // takes precedence over the plan's own allowance. With 4000 of 4000 used, the share is 100
  // percent and the workspace is throttled.
  json set = server.admin({"set-usage", "--organisation", org, "--plan", "pro", "--limit", "4000", "--used", "4000"});
  EXPECT_EQ(set["tokensUsed"], 4000);
  u = usage();
  EXPECT_EQ(u["accountType"], "pro");
  EXPECT_EQ(u["tokenLimit"], 4000);
  EXPECT_DOUBLE_EQ(u["percentage"].get<double>(), 100.0);
  EXPECT_EQ(u["throttled"], true);
  // The flag can be lifted by hand: this call passes neither a count nor a limit, and throttled
  // must still read false.
  server.admin({"set-usage", "--organisation", org, "--throttled", "false"});
  EXPECT_EQ(usage()["throttled"], false);

  // A new month starts from zero.
  server.advance_clock_ms(32LL * 24 * 3600 * 1000);
  s.jwt = server.jwt_for(s.fallback);  // the old token expired meanwhile
  // The clock moved 32 days, more than the 31 of the longest month, so a new calendar month has
  // begun whatever the starting date. In milliseconds that is 2,764,800,000, too large for a
  // 32-bit int, hence the LL in the product.
  EXPECT_EQ(usage()["tokensUsed"], 0);
  EXPECT_EQ(server.api().Get("/api/ai/usage?organisationId=" + org)->status, 401);
}

TEST(InsightsTest, NewestFirstWithLimitAndReDetection) {
  TestServer server;
  SignedIn s = server.signed_in("ins@example.com");
  const std::string org = s.account.organisation_id;
  // The records go in oldest first, so a listing in insertion order would fail. Their times are
  // written in three ways, with milliseconds and Z, without milliseconds, and with a +00:00
  // offset, and must still sort by the moment they mean.
  json ids = server.admin(
      {"add-insights", "--organisation", org},
      R"([{"title":"Old","severity":"low","last_detected_at":"2026-01-01T00:00:00.000Z","fingerprint":"f-old"},
                              {"title":"Mid","severity":"medium","last_detected_at":"2026-06-01T00:00:00Z",
                               "evidence_json":{"whyGenerated":"because"}},
                              {"title":"New","severity":"high","last_detected_at":"2026-11-01T10:00:00.000+00:00"}])")
                 ["ids"];
  ASSERT_EQ(ids.size(), 3u);
  auto titles = [&](const std::string& query) {
    json body = parse(server.api().Get("/api/ai/insights" + query, server.api_headers(s.jwt))->body);
    std::vector<std::string> out;
    for (const json& i : body["data"]) out.push_back(i["title"]);
    return out;
  };
  EXPECT_EQ(titles(""), (std::vector<std::string>{"New", "Mid", "Old"}));
  EXPECT_EQ(titles("?limit=2"), (std::vector<std::string>{"New", "Mid"}));

  json list = parse(server.api().Get("/api/ai/insights?limit=50", server.api_headers(s.jwt))->body);
  // Mid is second of three. It was added without a status or a count, so the values checked here
  // are the defaults.
  json mid = list["data"][1];
  EXPECT_EQ(mid["status"], "new");
  EXPECT_EQ(mid["occurrence_count"], 1);
  EXPECT_TRUE(mid["evidence_json"].is_string()) << "evidence travels as JSON text";
  for (const char* member : {"$id", "$createdAt", "first_detected_at", "last_detected_at"})
    EXPECT_TRUE(mid.contains(member)) << member;

  // The same fingerprint again is a re-detection of the same record.
  json again = server.admin({"add-insights", "--organisation", org}, R"({"title":"Old","fingerprint":"f-old"})")["ids"];
  // ids follow the order of the input, so ids[0] is the record titled Old. The list read next must
  // still hold three records, with Old moved from last place to first, its count raised from 1 to
  // 2 and its first detection time kept.
  EXPECT_EQ(again[0], ids[0]);
  list = parse(server.api().Get("/api/ai/insights", server.api_headers(s.jwt))->body);
  EXPECT_EQ(list["data"][0]["title"], "Old");
  EXPECT_EQ(list["data"][0]["occurrence_count"], 2);
  EXPECT_EQ(list["data"][0]["first_detected_at"], "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(list["data"].size(), 3u);

  // Zero is refused here, unlike in the settings listing, where it counts as no limit given.
  for (const char* bad : {"?limit=0", "?limit=-3", "?limit=ten"})
    EXPECT_EQ(server.api().Get(std::string("/api/ai/insights") + bad, server.api_headers(s.jwt))->status, 400) << bad;
}

// ---- plumbing ------------------------------------------------------------------------------

TEST(PlumbingTest, CorsOnEveryPort) {
  // One origin is configured. The desktop shell's origin is not in this list and must be allowed
  // all the same.
  TestServer server([](ServerConfig& cfg) { cfg.allowed_origins = {"https://app.example.com"}; });
  struct Case {
    const char* name;
    std::string origin;
    bool allowed;
  };
  // The near miss begins with the whole desktop origin, so a comparison by prefix would let it in.
  // Origins have to match in full.
  const Case cases[] = {
      {"desktop shell", "velmora://localhost", true},
      {"configured origin", "https://app.example.com", true},
      {"other origin", "https://evil.example.com", false},
      {"near miss", "velmora://localhost.evil", false},
  };
  for (int port : {server.ports().api, server.ports().accounts, server.ports().portal}) {
    httplib::Client cli("127.0.0.1", port);
    for (const Case& c : cases) {
      auto pre = cli.Options("/api/settings",
                             {{"Origin", c.origin},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Headers", "content-type,x-appwrite-jwt,x-fallback-cookies"}});
      ASSERT_TRUE(pre) << c.name;
      // A preflight from a refused origin also gets 204. The refusal lies in the missing
      // Allow-Origin header, which get_header_value reports as an empty string; the browser then
      // blocks the real request.
      EXPECT_EQ(pre->status, 204) << c.name;
      EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), c.allowed ? c.origin : "")
          << c.name << " " << port;
      if (c.allowed) {
        // Browsers accept credentials only when Allow-Origin names the exact origin, not "*",
        // which is why the header above is compared with the origin sent.
        EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Credentials"), "true");
        EXPECT_NE(pre->get_header_value("Access-Control-Allow-Headers").find("x-appwrite-jwt"), std::string::npos);
      }
      // An ordinary GET must carry the headers as well. Its status is left unchecked, since the
      // same path is asked on three ports and the headers are what counts.
      auto get = cli.Get("/v1/account", {{"Origin", c.origin}});
      ASSERT_TRUE(get);
      EXPECT_EQ(get->get_header_value("Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << c.name;
      if (c.allowed) {
        // A page's script cannot read a custom response header across origins unless it is listed
        // here.
        EXPECT_NE(get->get_header_value("Access-Control-Expose-Headers").find("X-Fallback-Cookies"), std::string::npos);
      }
    }
  }
}

TEST(PlumbingTest, BodyCapsUnknownEndpointsAndMissingTokens) {
  TestServer server([](ServerConfig& cfg) { cfg.api_body_limit = 4096; });
  SignedIn s = server.signed_in("cap@example.com");
  // The setting is valid and belongs to the signed-in user. Its value alone has 8192 characters
  // against a cap of 4096 bytes, so size is the reason for the refusal.
  std::string big =
      json{{"userId", s.account.user_id}, {"settingKey", "k"}, {"settingValue", std::string(8192, 'x')}}.dump();
  auto res = server.api().Post("/api/settings", server.api_headers(s.jwt), big, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_FALSE(parse(res->body).value("error", "").empty());

  // The second path extends an existing endpoint, so matching routes by prefix would answer it
  // wrongly.
  for (const char* path : {"/api/no-such-room", "/api/ai/insights/generate"}) {
    auto r = server.api().Get(path, server.api_headers(s.jwt));
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_FALSE(parse(r->body).value("error", "").empty()) << path;
  }
}

TEST(PlumbingTest, PortalPagesAndWebRoot) {
  std::string root = make_temp_dir("velmora-web");
  std::filesystem::create_directories(root + "/assets");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the server starts.
  std::ofstream(root + "/index.html") << "<html>entry page</html>";
  std::ofstream(root + "/assets/app.js") << "console.log(1)";
  // This file lies beside the web root, where a request for "/../velmora-secret.txt" would find it
  // if the dots were followed.
  std::ofstream(std::filesystem::path(root).parent_path() / "velmora-secret.txt") << "outside";
  {
    TestServer server([&](ServerConfig& cfg) { cfg.web_root = root; });
    for (const char* page : {"/", "/account", "/ai", "/ai-feed", "/ai-settings", "/data-sources"}) {
      auto r = server.portal().Get(page);
      ASSERT_TRUE(r) << page;
      EXPECT_EQ(r->status, 200) << page;
      EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos) << page;
    }
    // One source's details (the id as the app writes it), and an address the portal does not know:
    // both a page of the portal's own, never the API's JSON error; the id is shown as text.
    auto source = server.portal().Get("/data-sources/%3Cb%3Eint-7%3C%2Fb%3E");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->status, 200);
    // The path decodes to <b>int-7</b>. The page must contain it with the angle brackets escaped,
    // and the next check makes sure that the raw tag is not there too.
    EXPECT_NE(source->body.find("&lt;b&gt;int-7&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(source->body.find("<b>int-7"), std::string::npos);
    auto unknown = server.portal().Get("/no/such/page");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_NE(unknown->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(unknown->body.find("href=\"/account\""), std::string::npos);
    // The plans page speaks to the workspace's users, not the operator, and shows the plans the
    // usage figures come from.
    auto plans = server.portal().Get("/account");
    ASSERT_TRUE(plans);
    EXPECT_EQ(plans->body.find("admin"), std::string::npos);
    // As Settings says: Agent mode comes with the paid plans, not with the free one.
    for (const char* row : {"<th scope=\"row\">Free</th><td>100,000</td><td>Not included (Chat mode only)</td>",
                            "<th scope=\"row\">Lite</th><td>50,000</td><td>Included</td>",
                            "<th scope=\"row\">Pro</th><td>2,000,000</td><td>Included</td>",
                            "<th scope=\"row\">Enterprise</th><td>No limit</td><td>Included</td>"})
      EXPECT_NE(plans->body.find(row), std::string::npos) << row;
    EXPECT_NE(plans->body.find("start on the <b>Pro</b> plan"), std::string::npos) << "the test server's starting plan";
    // The web port is optional, and dereferencing it while empty would be undefined. The assertion
    // stops the test first.
    ASSERT_TRUE(server.ports().web);
    struct Case {
      const char* path;
      const char* contains;
    };
    // Existing files are served as they are. A path without a file gets the entry page with status
    // 200, so links deep into the app still load it. The path that climbs out of the root must end
    // there too, not at the text "outside".
    const Case cases[] = {
        {"/", "entry page"},
        {"/index.html", "entry page"},
        {"/assets/app.js", "console.log"},
        {"/settings/deep/link", "entry page"},
        {"/../velmora-secret.txt", "entry page"},
    };
    for (const Case& c : cases) {
      auto r = server.web().Get(c.path);
      ASSERT_TRUE(r) << c.path;
      EXPECT_EQ(r->status, 200) << c.path;
      EXPECT_NE(r->body.find(c.contains), std::string::npos) << c.path << ": " << r->body;
    }
    // The web origin is CORS-allowed on the API.
    std::string origin = "http://127.0.0.1:" + std::to_string(*server.ports().web);
    auto r = server.api().Get("/api/settings", {{"Origin", origin}});
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), origin);
  }
  // The server was destroyed at the closing brace above, so it no longer serves from the directory
  // being removed.
  std::filesystem::remove_all(root);
  // The file beside the root is not covered by remove_all. parent_path works on the text of the
  // path, so it still gives the right directory after the root is gone.
  std::filesystem::remove(std::filesystem::path(root).parent_path() / "velmora-secret.txt");
}

}  // namespace
}  // namespace velmora::testing
