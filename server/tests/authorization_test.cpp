// Who may reach what: users A and B each with a workspace, and C, a member of A's workspace.
// Every cross-tenant read or write through /api and /v1 must be refused; a shared workspace
// admits its members. Then forged, expired and other-project tokens, and tampered sessions.
#include <gtest/gtest.h>

#include "auth/tokens.h"
#include "support/test_server.h"
#include "util/crypto.h"

namespace velmora::testing {
namespace {

// A table row holds this tag rather than a session. who() turns it into the fixture's SignedIn
// when the row's request is sent, so one loop can speak for three users.
enum class Who { kA, kB, kC };

// One row of a matrix: who sends which request, and the status it must get.
struct Case {
  const char* name;
  Who actor;
  std::string method;
  std::string path;
  // GET rows pass nullptr, which becomes a JSON null. The loops serialise the body only for the
  // writing methods, so it is not sent with a read.
  json body;
  int status;
};

// GoogleTest builds a new fixture object for each TEST_F, so each test has its own server member
// and runs SetUp again. The tests rely on this: one moves the clock, another adds a row and
// renames a workspace, and exact counts are compared.
class AuthorizationTest : public ::testing::Test {
 protected:
  // Sign-ins come first because the later steps put the users' ids into requests. The rest gives
  // the tests records to ask for, so that a refusal or an empty listing says something about
  // access and not about missing data.
  void SetUp() override {
    a = server.signed_in("a@example.com");
    b = server.signed_in("b@example.com");
    // C gets no workspace here, so the membership added next, in A's, is its only one. The
    // insights test needs that when it asks as C without naming a workspace.
    c = server.signed_in("c@example.com", /*with_workspace=*/false);
    server.add_member(c.account, a.account.organisation_id, "member");
    wa = a.account.organisation_id;
    wb = b.account.organisation_id;

    // This record names both a user and a workspace, so it is A's own even inside the shared
    // workspace. A fatal assertion in SetUp also keeps GoogleTest from running the test body on
    // half-made data.
    ASSERT_EQ(post_setting(a, {{"userId", a.account.user_id},
                               {"organisationId", wa},
                               {"settingKey", "notification_preferences"},
                               {"settingValue", {{"proactive", true}}}}),
              200);
    // Without a userId the record belongs to the workspace as a whole. Its companyName, "A Co", is
    // read back later to show that B's refused write to the same key changed nothing.
    ASSERT_EQ(post_setting(a, {{"organisationId", wa},
                               {"settingKey", "workspace_context"},
                               {"settingValue", {{"companyName", "A Co"}}}}),
              200);
    // One insight per workspace, each with its own title, so a returned title tells which
    // workspace it came from.
    server.admin({"add-insights", "--organisation", wa}, R"([{"title":"A insight","severity":"high"}])");
    server.admin({"add-insights", "--organisation", wb}, R"([{"title":"B insight","severity":"low"}])");
    // The knowledge record has to come from the admin command: a user's own attempt to write to
    // that collection is answered with 401, as the accounts test checks.
    server.admin({"provision-knowledge", "--user", a.account.user_id, "--dataset-id", "ds-a"});
    // This is the first of the two integration_data rows that C counts later; C adds the second
    // itself.
    auto res = server.accounts().Post(
        server.documents_path("integration_data"), server.v1_headers(a.fallback),
        json{{"documentId", "unique()"}, {"data", {{"organisation_id", wa}, {"label", "a-row"}}}}.dump(),
        "application/json");
    ASSERT_EQ(res->status, 201);
    // If the membership were not found, first_doc would give null, and turning the null "$id" into
    // a string throws. The test then stops here instead of going on with an unusable path.
    a_membership = first_doc(a, "user_organisations", "user_id", a.account.user_id)["$id"];
  }

  const SignedIn& who(Who w) const { return w == Who::kA ? a : w == Who::kB ? b : c; }

  // Goes through /api with the JWT, while list() goes through /v1 with the fallback session. A
  // SignedIn carries both credentials, and each backend is tested with its own.
  int post_setting(const SignedIn& s, const json& body) {
    return server.api().Post("/api/settings", server.api_headers(s.jwt), body.dump(), "application/json")->status;
  }

  // Returns JSON null when nothing matches and otherwise the first document in the server's order,
  // so use it only with a filter that should match a single document.
  json first_doc(const SignedIn& s, const std::string& collection, const std::string& attr, const std::string& value) {
    auto docs = list(s, collection, attr, value);
    return docs["documents"].empty() ? json() : docs["documents"][0];
  }

  // Sends one equality query as JSON text. For user_id and the value u1 it is
  // {"attribute":"user_id","method":"equal","values":["u1"]}. Status 200 is expected even for a
  // caller who may read none of the matches: a listing hides them, it does not fail.
  json list(const SignedIn& s, const std::string& collection, const std::string& attr, const std::string& value) {
    httplib::Params p{{"queries[0]", json{{"method", "equal"}, {"attribute", attr}, {"values", {value}}}.dump()}};
    auto res = server.accounts().Get(server.documents_path(collection), p, server.v1_headers(s.fallback));
    EXPECT_EQ(res->status, 200);
    return parse(res->body);
  }

  TestServer server;
  SignedIn a, b, c;
  std::string wa, wb, a_membership;
};

TEST_F(AuthorizationTest, ServiceApiRefusesOtherScopes) {
  const std::string ua = a.account.user_id, ub = b.account.user_id;
  // Some rows pair an id of the caller's own with a foreign one, such as B's user id with A's
  // workspace, or A's user id with B's workspace. A check that looked at only one of the two ids
  // would let one of these through.
  const Case cases[] = {
      {"B reads A's user settings", Who::kB, "GET", "/api/settings?userId=" + ua, nullptr, 403},
      {"B reads A's workspace settings", Who::kB, "GET", "/api/settings?organisationId=" + wa, nullptr, 403},
      {"B names itself in A's workspace", Who::kB, "GET", "/api/settings?userId=" + ub + "&organisationId=" + wa,
       nullptr, 403},
      {"B writes A's workspace",
       Who::kB,
       "POST",
       "/api/settings",
       {{"organisationId", wa}, {"settingKey", "workspace_context"}, {"settingValue", {{"companyName", "pwned"}}}},
       403},
      {"B writes as A",
       Who::kB,
       "POST",
       "/api/settings",
       {{"userId", ua}, {"settingKey", "agent_preferences"}, {"settingValue", 1}},
       403},
      {"A reads its user record under B's workspace", Who::kA, "GET",
       "/api/settings?userId=" + ua + "&organisationId=" + wb, nullptr, 403},
      {"C reads A's user-scoped record in the shared workspace", Who::kC, "GET",
       "/api/settings?userId=" + ua + "&organisationId=" + wa, nullptr, 403},
      {"C reads the shared workspace's settings", Who::kC, "GET", "/api/settings?organisationId=" + wa, nullptr, 200},
      // Workspace-scope writes are the owners' and admins'; C is a member.
      {"C writes the shared workspace's settings",
       Who::kC,
       "POST",
       "/api/settings",
       {{"organisationId", wa}, {"settingKey", "agent_settings"}, {"settingValue", {{"maxIterations", 4}}}},
       403},
      {"B reads A's usage", Who::kB, "GET", "/api/ai/usage?organisationId=" + wa, nullptr, 403},
      {"C reads the shared usage", Who::kC, "GET", "/api/ai/usage?organisationId=" + wa, nullptr, 200},
      {"A reads B's usage", Who::kA, "GET", "/api/ai/usage?organisationId=" + wb, nullptr, 403},
      {"B reads A's insights", Who::kB, "GET", "/api/ai/insights?organisationId=" + wa, nullptr, 403},
      {"C reads the shared insights", Who::kC, "GET", "/api/ai/insights?organisationId=" + wa, nullptr, 200},
  };
  for (const Case& k : cases) {
    httplib::Client api = server.api();
    // Anything other than GET is sent as POST here, so a row with another method would need a new
    // branch.
    auto res = k.method == "GET"
                   ? api.Get(k.path, server.api_headers(who(k.actor).jwt))
                   : api.Post(k.path, server.api_headers(who(k.actor).jwt), k.body.dump(), "application/json");
    // A failed connection gives an empty result, and reading its status would dereference null;
    // the assertion ends the test before that.
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, k.status) << k.name << ": " << res->body;
    if (k.status == 403) {
      EXPECT_TRUE(parse(res->body)["error"].is_string()) << k.name;
    }
  }
  // Nothing of B's write reached A's workspace.
  auto ctx = server.api().Get("/api/settings?organisationId=" + wa + "&settingKey=workspace_context",
                              server.api_headers(a.jwt));
  // The 403 alone would not show that the write was held back. B tried to store "pwned" under this
  // key, so finding the seeded name proves it.
  EXPECT_EQ(parse(ctx->body)["documents"][0]["setting_value"]["companyName"], "A Co");
}

TEST_F(AuthorizationTest, InsightsWithoutAWorkspaceQueryAreTheCallersOwn) {
  // No organisationId is sent, so the server has to pick the workspace from the caller. The whole
  // list is compared below, so a foreign title fails the test just as a missing one does.
  auto titles = [&](const SignedIn& s) {
    std::vector<std::string> out;
    json body = parse(server.api().Get("/api/ai/insights?limit=50", server.api_headers(s.jwt))->body);
    for (const json& i : body["data"]) out.push_back(i["title"]);
    return out;
  };
  EXPECT_EQ(titles(a), std::vector<std::string>{"A insight"});
  EXPECT_EQ(titles(b), std::vector<std::string>{"B insight"});
  // C made no insights and owns no workspace; its title comes through its membership in A's.
  EXPECT_EQ(titles(c), std::vector<std::string>{"A insight"});
}

TEST_F(AuthorizationTest, AccountsBackendRefusesOtherDocuments) {
  const std::string ua = a.account.user_id, ub = b.account.user_id;
  auto doc = [&](const char* col, const std::string& id) { return server.documents_path(col) + "/" + id; };
  // A can read this record, which is why its own attempt to edit it below is expected to give 401
  // and not 404.
  auto knowledge_id = first_doc(a, "llm_user_settings", "userId", ua)["$id"].get<std::string>();
  // The two refusals differ. A document the caller may not read answers 404, as if it did not
  // exist, while one it can read but not change answers 401. Renaming A's workspace shows both:
  // 404 for B, 401 for C. Creating a document without the right to do so is also 401.
  const Case cases[] = {
      {"B gets A's membership", Who::kB, "GET", doc("user_organisations", a_membership), nullptr, 404},
      {"B gets A's workspace", Who::kB, "GET", doc("organisations", wa), nullptr, 404},
      {"C gets the shared workspace", Who::kC, "GET", doc("organisations", wa), nullptr, 200},
      {"B renames A's workspace", Who::kB, "PATCH", doc("organisations", wa), {{"data", {{"name", "x"}}}}, 404},
      {"C, a plain member, renames the workspace",
       Who::kC,
       "PATCH",
       doc("organisations", wa),
       {{"data", {{"name", "x"}}}},
       401},
      {"A changes its own membership",
       Who::kA,
       "PATCH",
       doc("user_organisations", a_membership),
       {{"data", {{"role", "admin"}}}},
       401},
      {"B joins A's workspace",
       Who::kB,
       "POST",
       server.documents_path("user_organisations"),
       {{"documentId", "unique()"}, {"data", {{"user_id", ub}, {"organisation_id", wa}, {"role", "owner"}}}},
       401},
      {"B writes a membership for A",
       Who::kB,
       "POST",
       server.documents_path("user_organisations"),
       {{"documentId", "unique()"}, {"data", {{"user_id", ua}, {"organisation_id", wb}}}},
       401},
      {"B adds records to A's workspace",
       Who::kB,
       "POST",
       server.documents_path("integration_data"),
       {{"documentId", "unique()"}, {"data", {{"organisation_id", wa}}}},
       401},
      {"C adds records to the shared workspace",
       Who::kC,
       "POST",
       server.documents_path("integration_data"),
       {{"documentId", "unique()"}, {"data", {{"organisation_id", wa}}}},
       201},
      {"B gets A's knowledge keys", Who::kB, "GET", doc("llm_user_settings", knowledge_id), nullptr, 404},
      {"A writes knowledge keys",
       Who::kA,
       "POST",
       server.documents_path("llm_user_settings"),
       {{"documentId", "unique()"}, {"data", {{"userId", ua}}}},
       401},
      {"A edits its knowledge keys",
       Who::kA,
       "PATCH",
       doc("llm_user_settings", knowledge_id),
       {{"data", {{"datasetId", "x"}}}},
       401},
  };
  for (const Case& k : cases) {
    httplib::Client v1 = server.accounts();
    httplib::Headers h = server.v1_headers(who(k.actor).fallback);
    auto res = k.method == "GET"     ? v1.Get(k.path, h)
               : k.method == "PATCH" ? v1.Patch(k.path, h, k.body.dump(), "application/json")
                                     : v1.Post(k.path, h, k.body.dump(), "application/json");
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, k.status) << k.name << ": " << res->body;
    // Bad credentials give 401 as well, so the message is checked to show that the refusal was
    // about permission. A missing message reads as empty text and fails the check.
    if (k.status == 401) {
      EXPECT_NE(parse(res->body).value("message", "").find("permission"), std::string::npos) << k.name;
    }
  }
  // Listings show only what the caller may read.
  EXPECT_EQ(list(b, "user_organisations", "user_id", ua)["total"], 0);
  EXPECT_EQ(list(b, "integration_data", "organisation_id", wa)["total"], 0);
  // The row from SetUp plus the one C added in the loop. Had B's refused row been stored, the
  // total would be 3.
  EXPECT_EQ(list(c, "integration_data", "organisation_id", wa)["total"], 2);
  EXPECT_EQ(list(b, "llm_user_settings", "userId", ua)["total"], 0);
  EXPECT_EQ(list(a, "llm_user_settings", "userId", ua)["total"], 1);
  EXPECT_EQ(list(b, "organisations", "$id", wa)["total"], 0);
  // No query is sent, so only the permissions narrow the result: B sees its own workspace and
  // nothing else.
  EXPECT_EQ(
      parse(
          server.accounts().Get(server.documents_path("organisations"), server.v1_headers(b.fallback))->body)["total"],
      1);
  // The owner may rename the workspace.
  auto renamed = server.accounts().Patch(doc("organisations", wa), server.v1_headers(a.fallback),
                                         R"({"data":{"name":"A2"}})", "application/json");
  // Same document and same kind of request as the refused renames; only the caller differs.
  EXPECT_EQ(renamed->status, 200);
}

TEST_F(AuthorizationTest, BadTokensAreRefused) {
  const ServerContext& ctx = server.ctx();
  // ctx.now() is in milliseconds and token times are in seconds. Using the server's clock keeps
  // the claims in step with advance_clock_ms.
  int64_t now_s = ctx.now() / 1000;
  auth::TokenClaims good{a.account.user_id, "", ctx.config.project_id, now_s, now_s + 900};
  // The session id is taken from A's real token, so the forged claims point at an existing session
  // and cannot be refused merely for naming an unknown one.
  auto verified = auth::verify_token(a.jwt, ctx.auth.settings().jwt_secret);
  ASSERT_TRUE(verified);
  good.session_id = verified->session_id;

  // Each variant changes one claim of the good set and is then signed with the real secret. The
  // signature holds, so only the changed claim can cause the refusal.
  auth::TokenClaims other_project = good;
  other_project.project_id = "00000000000000000000";
  auth::TokenClaims other_user = good;
  other_user.user_id = b.account.user_id;  // A's session, B's id
  // Valid claims, a header that announces no algorithm, and an empty third part after the last
  // dot. A verifier that trusted the header's algorithm would accept it.
  std::string unsigned_token = crypto::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." +
                               crypto::base64url_encode(json{
                                   {"userId", good.user_id},
                                   {"sessionId", good.session_id},
                                   {"projectId", good.project_id},
                                   {"iat", now_s},
                                   {"exp", now_s + 900}}.dump()) +
                               ".";
  std::string tampered = a.jwt;
  // The replacement always differs from the old character: 'A' becomes 'B' and anything else
  // becomes 'A'.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string token;
  };
  const Case cases[] = {
      {"none", ""},
      {"garbage", "not-a-token"},
      {"signed with another key", auth::sign_token(good, "another secret")},
      {"alg none", unsigned_token},
      {"changed payload", tampered},
      {"other project", auth::sign_token(other_project, ctx.auth.settings().jwt_secret)},
      {"session of another user", auth::sign_token(other_user, ctx.auth.settings().jwt_secret)},
  };
  for (const Case& k : cases) {
    httplib::Headers h;
    // The "none" case sends no token header at all, rather than an empty one.
    if (!k.token.empty()) h.emplace("X-Appwrite-JWT", k.token);
    auto res = server.api().Get("/api/settings?userId=" + a.account.user_id, h);
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, 401) << k.name;
    json body = parse(res->body);
    EXPECT_TRUE(body["error"].is_string() && body["message"].is_string()) << k.name;
  }
  // The control case: the unchanged claims, signed here in the same way, are accepted. So the
  // refusals above come from what each case altered and not from how the test builds its tokens.
  EXPECT_EQ(server.api()
                .Get("/api/settings?userId=" + a.account.user_id,
                     server.api_headers(auth::sign_token(good, ctx.auth.settings().jwt_secret)))
                ->status,
            200);

  // Expired: fifteen minutes after it was made.
  server.advance_clock_ms(15 * 60 * 1000 + 1000);
  // The clock has moved 901 seconds, one second past a 900-second lifetime. The session behind
  // this token was still accepted just before the move.
  EXPECT_EQ(server.api().Get("/api/settings?userId=" + a.account.user_id, server.api_headers(a.jwt))->status, 401);
}

TEST_F(AuthorizationTest, TamperedSessionsAreRefused) {
  const std::string name = "a_session_" + server.ctx().config.project_id;
  // The fallback credential is a JSON object that maps the project's session name to the secret.
  // The cases below alter one side of that pair or the shape around it.
  std::string secret = parse(a.fallback)[name];
  std::string flipped = secret;
  // The length stays the same and the last character is sure to change, so only a comparison of
  // the full secret can tell the difference.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  // In order: a changed secret, an empty one, the right secret under another project's name, an
  // array in place of the object, and text that is not JSON. The malformed ones must end in a 401
  // too, not in a server error.
  const std::string cases[] = {
      json{{name, flipped}}.dump(),
      json{{name, ""}}.dump(),
      json{{"a_session_otherproject", secret}}.dump(),
      "[\"" + secret + "\"]",
      "{not json",
  };
  for (const std::string& fallback : cases) {
    auto res = server.accounts().Get("/v1/account", server.v1_headers(fallback));
    ASSERT_TRUE(res) << fallback;
    EXPECT_EQ(res->status, 401) << fallback;
  }
  // The same session may also arrive as a cookie. No fallback header is built here, so the flipped
  // cookie is the only credential offered.
  httplib::Headers cookie{{"X-Appwrite-Project", server.ctx().config.project_id}, {"Cookie", name + "=" + flipped}};
  EXPECT_EQ(server.accounts().Get("/v1/account", cookie)->status, 401);
}

}  // namespace
}  // namespace velmora::testing
