// The accounts backend under /v1 over real HTTP: account, sessions (cookie and fallback header),
// tokens, name, the document operations with their query forms, and their error shapes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/test_server.h"

namespace velmora::testing {
namespace {

// Percent-encodes a query key or value, leaving letters, digits and - _ . ~ as they are. Keys such
// as queries[0] and the JSON values hold brackets, quotes and braces that a URL cannot carry as
// they stand; a [ (0x5B) becomes %5B.
std::string encode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Reading the bytes as unsigned keeps c >> 4 between 0 and 15, a valid index into kHex, and
  // keeps std::isalnum defined for bytes from 0x80 up.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += {'%', kHex[c >> 4], kHex[c & 15]};
  }
  return out;
}

// gtest builds a new fixture object for each test, so each test constructs its own TestServer.
class AccountsTest : public ::testing::Test {
 protected:
  TestServer server;
};

// Signs in once, then presents the same secret in two ways, as a cookie and as the fallback
// header, and expects both to reach the account.
TEST_F(AccountsTest, SignInSetsCookieAndFallbackHeaderThatBothAuthenticate) {
  Account a = server.create_account("ann@example.com");
  // The account was created as ann@ and signs in as Ann@, so this also shows that the case of the
  // e-mail does not matter.
  auto res =
      server.accounts().Post("/v1/account/sessions/email", server.v1_headers(""),
                             json{{"email", "Ann@Example.com"}, {"password", a.password}}.dump(), "application/json");
  // ASSERT rather than EXPECT, because res is empty when the request itself failed and the next
  // lines dereference it.
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201) << res->body;
  json session = parse(res->body);
  EXPECT_EQ(session["userId"], a.user_id);
  EXPECT_EQ(session["provider"], "email");
  // The body carries an empty secret; the usable one is taken from the response headers below.
  EXPECT_EQ(session["secret"], "");

  const std::string cookie_name = "a_session_" + server.ctx().config.project_id;
  // The header holds a JSON object that maps the cookie name to the secret. The whole object is
  // sent back further down to sign in without a cookie.
  json fallback = parse(res->get_header_value("X-Fallback-Cookies"));
  ASSERT_TRUE(fallback.is_object());
  std::string secret = fallback.value(cookie_name, "");
  ASSERT_EQ(secret.size(), 64u);
  std::string set_cookie = res->get_header_value("Set-Cookie");
  // rfind with position 0 can match only at the start, which makes this a prefix test: the header
  // must begin with the cookie name, the secret and a semicolon.
  EXPECT_EQ(set_cookie.rfind(cookie_name + "=" + secret + ";", 0), 0u) << set_cookie;
  // HttpOnly keeps page scripts from reading the cookie, and SameSite=None lets browsers send it
  // with cross-site requests.
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set_cookie.find("SameSite=None"), std::string::npos);

  // The session secret is stored only as a hash.
  {
    // The inner scope destroys the statement and the connection handle before the next requests
    // are sent.
    db::Connection conn = server.ctx().db->acquire();
    db::Statement st(conn, "SELECT COUNT(*) FROM sessions WHERE secret_hash = ?");
    // The raw secret is looked up in the hash column; a count of 1 would mean it had been stored
    // as it is.
    st.bind_all(secret);
    st.step();
    EXPECT_EQ(st.integer(0), 0);
  }

  // An unrelated cookie comes first, so the server has to find its own by name.
  httplib::Headers by_cookie{{"X-Appwrite-Project", server.ctx().config.project_id},
                             {"Cookie", "other=1; " + cookie_name + "=" + secret}};
  auto via_cookie = server.accounts().Get("/v1/account", by_cookie);
  ASSERT_TRUE(via_cookie);
  EXPECT_EQ(via_cookie->status, 200);
  EXPECT_EQ(parse(via_cookie->body)["email"], "ann@example.com");

  auto via_fallback = server.accounts().Get("/v1/account", server.v1_headers(fallback.dump()));
  ASSERT_TRUE(via_fallback);
  EXPECT_EQ(via_fallback->status, 200);
  EXPECT_EQ(parse(via_fallback->body)["$id"], a.user_id);
}

// Each case must answer with its HTTP status and one common JSON shape: code repeats the status,
// type is a fixed string, message is not empty and version is text.
TEST_F(AccountsTest, AccountErrorsUseTheBackendErrorShape) {
  Account a = server.create_account("bob@example.com");
  struct Case {
    const char* name;
    // The request is wrapped in a callable, so it is sent in the loop below and not while the
    // table is built. The lambdas capture locals by reference and may run only while those are
    // alive.
    std::function<httplib::Result()> send;
    int status;
    const char* type;
  };
  // The two project cases carry this valid session, so their 404 shows that the project is what
  // gets them turned down.
  std::string fallback = server.sign_in(a.email, a.password);
  const Case cases[] = {
      {"no session", [&] { return server.accounts().Get("/v1/account", server.v1_headers("")); }, 401,
       "general_unauthorized_scope"},
      {"fallback of one", [&] { return server.accounts().Get("/v1/account", server.v1_headers("1")); }, 401,
       "general_unauthorized_scope"},
      {"wrong project",
       [&] {
         return server.accounts().Get("/v1/account",
                                      {{"X-Appwrite-Project", "0123"}, {"X-Fallback-Cookies", fallback}});
       },
       404, "project_not_found"},
      {"no project",
       [&] {
         return server.accounts().Get("/v1/account", {{"X-Fallback-Cookies", fallback}});
       },
       404, "project_not_found"},
      {"wrong password",
       [&] {
         return server.accounts().Post("/v1/account/sessions/email", server.v1_headers(""),
                                       R"({"email":"bob@example.com","password":"nope-nope"})", "application/json");
       },
       401, "user_invalid_credentials"},
      {"unknown e-mail",
       [&] {
         // An unknown address gets the same status and type as a wrong password, so the answer
         // does not tell which e-mails have an account.
         return server.accounts().Post("/v1/account/sessions/email", server.v1_headers(""),
                                       R"({"email":"nobody@example.com","password":"password123"})",
                                       "application/json");
       },
       401, "user_invalid_credentials"},
      {"malformed JSON",
       [&] {
         // The object breaks off after its first brace, so the body cannot be parsed and the
         // answer is 400 rather than a failed sign-in.
         return server.accounts().Post("/v1/account/sessions/email", server.v1_headers(""), "{email",
                                       "application/json");
       },
       400, "general_argument_invalid"},
      {"name not text",
       [&] {
         return server.accounts().Patch("/v1/account/name", server.v1_headers(fallback), R"({"name":5})",
                                        "application/json");
       },
       400, "general_argument_invalid"},
      {"unknown route", [&] { return server.accounts().Get("/v1/teams", server.v1_headers(fallback)); }, 404,
       "general_route_not_found"},
  };
  // The case name goes into the checks because all cases fail on the same lines and could not be
  // told apart otherwise.
  for (const Case& c : cases) {
    auto res = c.send();
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    json body = parse(res->body);
    EXPECT_EQ(body["code"], c.status) << c.name;
    EXPECT_EQ(body["type"], c.type) << c.name;
    EXPECT_TRUE(body["message"].is_string() && !body["message"].get<std::string>().empty()) << c.name;
    EXPECT_TRUE(body["version"].is_string()) << c.name;
  }
}

// With a configured limit of N, the first N wrong passwords answer 401 and attempt N + 1 answers
// 429. From then on the password makes no difference until the window has passed.
TEST_F(AccountsTest, RepeatedFailuresForOneEmailAreRateLimited) {
  Account a = server.create_account("carl@example.com");
  auto attempt = [&](const std::string& password) {
    return server.accounts()
        .Post("/v1/account/sessions/email", server.v1_headers(""),
              json{{"email", a.email}, {"password", password}}.dump(), "application/json")
        ->status;
  };
  for (int i = 0; i < server.ctx().config.login_failures_per_email; ++i) EXPECT_EQ(attempt("wrong-password"), 401);
  EXPECT_EQ(attempt("wrong-password"), 429);
  EXPECT_EQ(attempt(a.password), 429) << "even the right password waits until the window passes";
  // The server's clock is moved instead of waiting in real time; the extra 1000 ms puts it clearly
  // past the edge of the window.
  server.advance_clock_ms(server.ctx().config.login_failure_window_ms + 1000);
  EXPECT_EQ(attempt(a.password), 201);
}

// A sign-in sent from the loopback address `from` (the whole of 127.0.0.0/8 reaches this
// machine), so the server sees another client address; the HTTP status.
int sign_in_from(const std::string& from, int port, const std::string& project, const json& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  // Binding to a local address before connecting fixes the source address the server sees. The
  // port stays 0 from the zeroed struct, which lets the system pick a free one.
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    // No case expects -1 as a status, so a socket failure shows up as a failed check.
    return -1;
  }
  std::string text = body.dump();
  // "Connection: close" asks the server to end the connection after its answer, which is what ends
  // the receive loop below. Content-Length must be the byte count of the body, or the server would
  // wait for more or cut it short.
  std::string request =
      "POST /v1/account/sessions/email HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nX-Appwrite-Project: " +
      project + "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  if (::send(fd, request.data(), request.size(), 0) < 0) {
    ::close(fd);
    return -1;
  }
  std::string answer;
  char buf[4096];
  // recv returns 0 once the other side has closed and a negative value on an error; either ends
  // the loop.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // In "HTTP/1.1 201" the status starts at offset 9, after eight characters and a space, and atoi
  // stops at the first character that is not a digit. More than 12 characters means all three
  // digits are there.
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : -1;
}

TEST_F(AccountsTest, FailuresFromAnotherAddressNeverLockTheOwnerOut) {
  Account a = server.create_account("owen@example.com");
  int port = server.ports().accounts;
  const std::string& project = server.ctx().config.project_id;
  auto from = [&](const char* address, const std::string& password) {
    return sign_in_from(address, port, project, {{"email", a.email}, {"password", password}});
  };
  int limit = server.ctx().config.login_failures_per_email;
  for (int i = 0; i < limit; ++i) ASSERT_EQ(from("127.0.0.2", "wrong-password"), 401) << i;
  struct Case {
    const char* address;
    // Null stands for the account's real password, which the loop below fills in.
    const char* password;
    int status;
  } cases[] = {
      {"127.0.0.2", "wrong-password", 429},  // the guessing address is held back
      {"127.0.0.2", nullptr, 429},           // even with the right password, from there
      {"127.0.0.1", nullptr, 201},           // the owner, elsewhere, signs in
      {"127.0.0.1", "wrong-password", 401},  // and a typo of theirs is only a typo
  };
  for (const auto& c : cases) EXPECT_EQ(from(c.address, c.password ? c.password : a.password), c.status) << c.address;
  // Each failure of the account, from anywhere, makes the next attempt wait a little longer.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(from("127.0.0.1", a.password), 201);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100 * (limit + 1)));
}

TEST(AccountsLimitTest, RepeatedFailuresFromOneAddressAreRateLimited) {
  // The limit per address is lowered through the constructor, so this test builds its own server
  // instead of using the fixture.
  TestServer server([](ServerConfig& cfg) { cfg.login_failures_per_address = 3; });
  Account a = server.create_account("dan@example.com");
  auto attempt = [&](const std::string& email, const std::string& password) {
    return server.accounts()
        .Post("/v1/account/sessions/email", server.v1_headers(""),
              json{{"email", email}, {"password", password}}.dump(), "application/json")
        ->status;
  };
  // Three different e-mails fail once each, so no single e-mail collects failures. The 429 that
  // follows hits an account with no failure and the right password, which leaves the client
  // address as the thing being counted.
  for (const char* email : {"x1@example.com", "x2@example.com", "x3@example.com"})
    EXPECT_EQ(attempt(email, "whatever1"), 401);
  EXPECT_EQ(attempt(a.email, a.password), 429);
}

// Follows one session through a rename and a sign-out, up to the point where neither its secret
// nor its token is accepted.
TEST_F(AccountsTest, TokensNameAndSignOut) {
  SignedIn s = server.signed_in("dora@example.com");
  ASSERT_FALSE(s.jwt.empty());
  // Two dots separate the three parts of a JWT: header, payload and signature.
  EXPECT_EQ(std::count(s.jwt.begin(), s.jwt.end(), '.'), 2);

  auto renamed = server.accounts().Patch("/v1/account/name", server.v1_headers(s.fallback), R"({"name":"Dora D."})",
                                         "application/json");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, 200);
  EXPECT_EQ(parse(renamed->body)["name"], "Dora D.");
  // Read back with a second request, which shows that the name was stored and not just echoed.
  EXPECT_EQ(parse(server.accounts().Get("/v1/account", server.v1_headers(s.fallback))->body)["name"], "Dora D.");

  // The token has to work before the sign-out, or the 401 at the end would prove nothing.
  auto usage_before = server.api().Get("/api/ai/usage", server.api_headers(s.jwt));
  EXPECT_EQ(usage_before->status, 200);

  auto out =
      server.accounts().Delete("/v1/account/sessions/current", server.v1_headers(s.fallback), "{}", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  // Max-Age=0 tells the browser to drop the cookie at once.
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(server.accounts().Get("/v1/account", server.v1_headers(s.fallback))->status, 401);
  EXPECT_EQ(server.accounts().Post("/v1/account/jwts", server.v1_headers(s.fallback), "{}", "application/json")->status,
            401);
  // Tokens made from the ended session end with it.
  EXPECT_EQ(server.api().Get("/api/ai/usage", server.api_headers(s.jwt))->status, 401);
}

// ---- documents -------------------------------------------------------------------------------

class DocumentsTest : public ::testing::Test {
 protected:
  // Stores three records, e0, e1 and e2, labelled even, odd and even. The totals and orders
  // expected in the listing tests rest on exactly these.
  void SetUp() override {
    owner = server.signed_in("owner@example.com");
    json data = {{"organisation_id", owner.account.organisation_id}, {"integration_id", "crm"}};
    for (int i = 0; i < 3; ++i) {
      data["endpoint_id"] = "e" + std::to_string(i);
      data["label"] = i == 1 ? "odd" : "even";
      auto res = create(server.documents_path("integration_data"), {{"documentId", "unique()"}, {"data", data}});
      // After a fatal failure in SetUp gtest skips the test body, so no test runs on an incomplete
      // set of records.
      ASSERT_EQ(res->status, 201) << res->body;
      ids.push_back(parse(res->body)["$id"]);
      // Moving the clock by 5 ms gives the records different creation times; otherwise sorting by
      // $createdAt could end in a tie.
      server.advance_clock_ms(5);
    }
  }

  httplib::Result create(const std::string& path, const json& body) {
    return server.accounts().Post(path, server.v1_headers(owner.fallback), body.dump(), "application/json");
  }

  // Takes keys and values in turn and keeps their order in the query string. A map would not do,
  // because some cases repeat queries[] or send the indexes out of order on purpose.
  httplib::Result list(const std::vector<std::string>& keys_and_values) {
    std::string q;
    // Written as i + 1 < size() because size() - 1 would wrap around on an empty list. An empty
    // list yields no query string at all.
    for (size_t i = 0; i + 1 < keys_and_values.size(); i += 2)
      q += (q.empty() ? "?" : "&") + encode(keys_and_values[i]) + "=" + encode(keys_and_values[i + 1]);
    return server.accounts().Get(server.documents_path("integration_data") + q, server.v1_headers(owner.fallback));
  }

  TestServer server;
  SignedIn owner;
  // Ids in order of creation, so ids[1] belongs to e1.
  std::vector<std::string> ids;
};

// total counts the matches before limit and offset cut the page, so a limit of 1 still reports 3.
// The endpoints are the page itself, compared in order.
TEST_F(DocumentsTest, QueryFormsOfTheListing) {
  const std::string org = owner.account.organisation_id;
  // Built at run time because the organisation id is not known before the account exists.
  const std::string eq_org = json{{"method", "equal"}, {"attribute", "organisation_id"}, {"values", {org}}}.dump();
  struct Case {
    const char* name;
    std::vector<std::string> params;
    int total;
    std::vector<std::string> endpoints;  // expected order
  };
  const Case cases[] = {
      {"no queries", {}, 3, {"e0", "e1", "e2"}},
      {"equal and limit with indexes",
       {"queries[0]", eq_org, "queries[1]", R"({"method":"limit","values":[1]})"},
       3,
       {"e0"}},
      {"indexes sort numerically, not by arrival",
       {"queries[1]", R"({"method":"limit","values":[2]})", "queries[0]",
        R"({"method":"orderDesc","attribute":"$createdAt"})"},
       3,
       {"e2", "e1"}},
      {"orderDesc on a field",
       {"queries[0]", R"({"method":"orderDesc","attribute":"endpoint_id"})"},
       3,
       {"e2", "e1", "e0"}},
      {"orderAsc and offset",
       {"queries[0]", R"({"method":"orderAsc","attribute":"endpoint_id"})", "queries[1]",
        R"({"method":"offset","values":[1]})"},
       3,
       {"e1", "e2"}},
      {"equal with one value", {"queries[0]", R"({"method":"equal","attribute":"label","values":["odd"]})"}, 1, {"e1"}},
      {"equal with a list",
       {"queries[0]", R"({"method":"equal","attribute":"endpoint_id","values":["e0","e2"]})"},
       2,
       {"e0", "e2"}},
      {"equal with a bare value",
       {"queries[0]", R"({"method":"equal","attribute":"label","values":"odd"})"},
       1,
       {"e1"}},
      {"repeated empty brackets",
       {"queries[]", R"({"method":"equal","attribute":"label","values":["even"]})", "queries[]",
        R"({"method":"orderDesc","attribute":"$createdAt"})"},
       2,
       {"e2", "e0"}},
      {"equal on $id",
       {"queries[0]", json{{"method", "equal"}, {"attribute", "$id"}, {"values", {ids[1]}}}.dump()},
       1,
       {"e1"}},
      {"no match", {"queries[0]", R"({"method":"equal","attribute":"label","values":["none"]})"}, 0, {}},
  };
  for (const Case& c : cases) {
    auto res = list(c.params);
    ASSERT_TRUE(res) << c.name;
    ASSERT_EQ(res->status, 200) << c.name << ": " << res->body;
    json body = parse(res->body);
    EXPECT_EQ(body["total"], c.total) << c.name;
    std::vector<std::string> got;
    // The default turns a document without the field into an empty string, which fails the
    // comparison below instead of throwing.
    for (const json& d : body["documents"]) got.push_back(d.value("endpoint_id", ""));
    EXPECT_EQ(got, c.endpoints) << c.name;
  }
}

// Refused are the methods search and notEqual, a limit that is text or negative, a quote inside an
// attribute name, an empty value list, an object as a value, and queries that are not a JSON
// object. They all answer with the same error type.
TEST_F(DocumentsTest, QueriesTheListingRefuses) {
  const char* bad[] = {
      R"({"method":"search","attribute":"label","values":["x"]})",
      R"({"method":"notEqual","attribute":"label","values":["x"]})",
      R"({"method":"limit","values":["ten"]})",
      R"({"method":"limit","values":[-1]})",
      R"({"method":"equal","attribute":"la\"bel","values":["x"]})",
      R"({"method":"equal","attribute":"label","values":[]})",
      R"({"method":"equal","attribute":"label","values":[{"a":1}]})",
      R"(equal("label", ["x"]))",
      R"("text")",
  };
  for (const char* q : bad) {
    auto res = list({"queries[0]", q});
    ASSERT_TRUE(res) << q;
    EXPECT_EQ(res->status, 400) << q;
    EXPECT_EQ(parse(res->body)["type"], "general_query_invalid") << q;
  }
  // The first two keys have the form of a query but no usable index, so they are refused.
  // queries[]x does not end with the bracket and is passed over, which gives 200.
  for (const char* key : {"queries[one]", "queries[-1]", "queries[]x"}) {
    auto res = list({key, R"({"method":"limit","values":[1]})"});
    ASSERT_TRUE(res) << key;
    EXPECT_EQ(res->status, std::string(key) == "queries[]x" ? 200 : 400) << key;  // other keys are not queries
  }
}

TEST_F(DocumentsTest, GetCreateAndUpdate) {
  auto got = server.accounts().Get(server.documents_path("integration_data") + "/" + ids[0],
                                   server.v1_headers(owner.fallback));
  ASSERT_EQ(got->status, 200);
  json doc = parse(got->body);
  for (const char* member : {"$id", "$createdAt", "$updatedAt", "$collectionId", "$databaseId", "$permissions"})
    EXPECT_TRUE(doc.contains(member)) << member;
  EXPECT_EQ(doc["$collectionId"], "integration_data");
  EXPECT_EQ(doc["$databaseId"], server.ctx().config.database_id);

  // A document id as sent; the same id again is a conflict.
  json body = {{"documentId", "my-record.1"}, {"data", {{"organisation_id", owner.account.organisation_id}}}};
  EXPECT_EQ(create(server.documents_path("integration_data"), body)->status, 201);
  auto again = create(server.documents_path("integration_data"), body);
  EXPECT_EQ(again->status, 409);
  EXPECT_EQ(parse(again->body)["type"], "document_already_exists");
  // "unique()" gives a 20-digit hexadecimal id.
  auto unique =
      create(server.documents_path("organisations"), {{"documentId", "unique()"}, {"data", {{"name", "Side"}}}});
  ASSERT_EQ(unique->status, 201);
  std::string id = parse(unique->body)["$id"];
  EXPECT_EQ(id.size(), 20u);
  // npos here means that no character falls outside the lower-case hexadecimal digits.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string org_path = server.documents_path("organisations") + "/" + owner.account.organisation_id;
  auto updated = server.accounts().Patch(org_path, server.v1_headers(owner.fallback), R"({"data":{"name":"Renamed"}})",
                                         "application/json");
  ASSERT_EQ(updated->status, 200) << updated->body;
  EXPECT_EQ(parse(updated->body)["name"], "Renamed");
  EXPECT_EQ(parse(server.accounts().Get(org_path, server.v1_headers(owner.fallback))->body)["name"], "Renamed");

  // Creations that must be refused: a malformed id or body answers 400, while a well-formed one
  // sent to an unknown collection or database answers 404.
  struct Bad {
    const char* name;
    std::string path;
    json body;
    int status;
  };
  const Bad bad[] = {
      {"id with a slash-free but invalid char",
       server.documents_path("organisations"),
       {{"documentId", "bad id"}, {"data", json::object()}},
       400},
      {"id starting with a special char",
       server.documents_path("organisations"),
       {{"documentId", "_x"}, {"data", json::object()}},
       400},
      {"no documentId", server.documents_path("organisations"), {{"data", json::object()}}, 400},
      {"data not an object", server.documents_path("organisations"), {{"documentId", "unique()"}, {"data", 5}}, 400},
      {"other collection",
       server.documents_path("payments"),
       {{"documentId", "unique()"}, {"data", json::object()}},
       404},
      {"other database",
       "/v1/databases/otherdb/collections/organisations/documents",
       {{"documentId", "unique()"}, {"data", json::object()}},
       404},
  };
  for (const Bad& b : bad) {
    auto res = create(b.path, b.body);
    ASSERT_TRUE(res) << b.name;
    EXPECT_EQ(res->status, b.status) << b.name << ": " << res->body;
  }
  EXPECT_EQ(server.accounts()
                .Get(server.documents_path("integration_data") + "/nope", server.v1_headers(owner.fallback))
                ->status,
            404);
}

}  // namespace
}  // namespace velmora::testing
