// JSON nested far deeper than any client sends, in setting values and documents' data (as an
// object and as the JSON text of one): answered 400 with a message, and the server lives on.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/child_server.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

// nested(3) gives [[[1]]]. The text is assembled directly, so the test process never has to build
// or walk a deep JSON value itself.
std::string nested(size_t depth, const std::string& core = "1") {
  return std::string(depth, '[') + core + std::string(depth, ']');
}

// The same idea with objects: nested_objects(2) gives {"a":{"a":1}}.
std::string nested_objects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  return s + "1" + std::string(depth, '}');
}

// ---- deep JSON -----------------------------------------------------------------------------

// Run as a child process: a crash must show as a failed case, not end the test program.
TEST(DeepJsonTest, OverDeepBodiesAreRefusedAndTheServerLives) {
  std::string dir = make_temp_dir("velmora-deep");
  const std::string data = dir + "/data";
  // The account is created with the admin command before the child server starts on the same data
  // directory, so the sign-in below finds it.
  RunResult created = run_binary({"admin", "--data-dir", data, "create-user", "--email", "deep@example.com",
                                  "--password", "password123", "--workspace", "Deep"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  std::string org = parse(created.out)["organisationId"];
  ChildServer child(data);
  httplib::Client v1("127.0.0.1", child.ports().accounts);
  httplib::Client api("127.0.0.1", child.ports().api);
  // A read that times out yields an empty result, which the loop below would report as a dead
  // server, so the limit is a generous thirty seconds.
  v1.set_read_timeout(30, 0);
  api.set_read_timeout(30, 0);
  httplib::Headers h{{"X-Appwrite-Project", default_config().project_id}};
  auto session = v1.Post("/v1/account/sessions/email", h, R"({"email":"deep@example.com","password":"password123"})",
                         "application/json");
  ASSERT_TRUE(session);
  ASSERT_EQ(session->status, 201);
  // From here on h carries the session, which the JWT request and the document posts need. The
  // service API is given the JWT instead.
  h.emplace("X-Fallback-Cookies", session->get_header_value("X-Fallback-Cookies"));
  std::string jwt = parse(v1.Post("/v1/account/jwts", h, "{}", "application/json")->body)["jwt"];
  const std::string docs = "/v1/databases/" + default_config().database_id + "/collections/integration_data/documents";

  struct Case {
    const char* name;
    bool accounts;  // else the service API
    std::string path;
    std::string body;
    int status;
  };
  // The value is pasted in unquoted, so its nesting is part of the request body, one level below
  // the outer object.
  auto setting = [&](const std::string& value) {
    return R"({"organisationId":")" + org + R"(","settingKey":"deep","settingValue":)" + value + "}";
  };
  // The custom delimiter j is needed because "unique()" contains a closing bracket followed by a
  // quote, which would end a plain raw string early.
  auto document = [&](const std::string& data_member) {
    return R"j({"documentId":"unique()","data":)j" + data_member + "}";
  };
  auto object_data = [&](size_t depth) {
    return R"({"organisation_id":")" + org + R"(","raw":)" + nested(depth) + "}";
  };
  // The 100-deep cases prove that moderate nesting is still accepted. In the last case
  // json(...).dump() turns the data into one escaped string, so the body itself is shallow and the
  // depth appears only once that string is parsed.
  const Case cases[] = {
      {"setting 100 deep", false, "/api/settings", setting(nested(100)), 200},
      {"setting 300 deep", false, "/api/settings", setting(nested(300)), 400},
      {"setting 2,000 deep", false, "/api/settings", setting(nested(2000)), 400},
      {"setting 65,000 deep", false, "/api/settings", setting(nested(65000)), 400},
      {"setting 100,000 deep", false, "/api/settings", setting(nested(100000)), 400},
      {"setting of objects 100,000 deep", false, "/api/settings", setting(nested_objects(100000)), 400},
      {"document data 100 deep", true, docs, document(object_data(100)), 201},
      {"document data 100,000 deep", true, docs, document(object_data(100000)), 400},
      {"document data as JSON text 100,000 deep", true, docs, document(json(object_data(100000)).dump()), 400},
  };
  for (const Case& c : cases) {
    httplib::Result res = c.accounts ? v1.Post(c.path, h, c.body, "application/json")
                                     : api.Post(c.path, {{"X-Appwrite-JWT", jwt}}, c.body, "application/json");
    // Fatal, since without an answer there is no response to inspect, and the child's stderr is
    // the best clue to why.
    ASSERT_TRUE(res) << c.name << ": no answer (the server died?) " << child.stderr_text();
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body.substr(0, 300);
    if (c.status == 400) {
      json j = parse(res->body);
      EXPECT_NE(j.value("message", "").find("nested too deeply"), std::string::npos) << c.name << ": " << res->body;
    }
  }
  // A last ordinary request, after all the refused bodies, shows that the process still serves.
  auto alive = api.Get("/api/settings?organisationId=" + org + "&settingKey=deep", {{"X-Appwrite-JWT", jwt}});
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  // With an error code passed in, a failed clean-up does not throw and so cannot fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace velmora::testing
