// Storage over process lifetimes: schema upgrades of an older database, a server killed with
// SIGKILL and restarted on the same data directory, the admin commands run against a live
// server, and the command line's own contract (listening line, clean stop, demo account).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/migrations.h"
#include "support/child_server.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = make_temp_dir("velmora-storage"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(StorageTest, MigratesADatabaseOfTheFirstSchemaVersion) {
  const std::string path = dir + "/velmora.db";
  // The rows below are of the first schema (duplicate findings were allowed then); every later
  // migration runs over them.
  const int previous = 1;
  {
    db::Database old(path, previous);
    ASSERT_EQ(old.schema_version(), previous);
    db::Connection conn = old.acquire();
    conn.exec(
        "INSERT INTO users VALUES ('u1', 'old@example.com', 'Old', 'hash', 1, 1);"
        "INSERT INTO settings VALUES ('s1', 'u1', '', 'agent_preferences', '{\"defaultMode\":\"chat\"}', 1, 1);"
        "INSERT INTO insights VALUES ('i1', 'o1', 'fp', '{\"title\":\"first\"}', 1, 1, 100);"
        "INSERT INTO insights VALUES ('i2', 'o1', 'fp', '{\"title\":\"again\"}', 2, 2, 200);"
        "INSERT INTO insights VALUES ('i3', 'o1', NULL, '{\"title\":\"plain\"}', 3, 3, 300);");
  }
  db::Database upgraded(path);
  EXPECT_EQ(upgraded.schema_version(), db::latest_schema_version());
  db::Connection conn = upgraded.acquire();
  auto scalar = [&](const char* sql) {
    db::Statement st(conn, sql);
    st.step();
    return st.text(0);
  };
  EXPECT_EQ(scalar("SELECT email FROM users WHERE id = 'u1'"), "old@example.com");
  EXPECT_EQ(scalar("SELECT setting_value FROM settings WHERE id = 's1'"), "{\"defaultMode\":\"chat\"}");
  // Duplicate findings collapse into their latest detection; others stay.
  EXPECT_EQ(scalar("SELECT group_concat(id) FROM (SELECT id FROM insights ORDER BY id)"), "i2,i3");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM registration_chats"), "0");
  // An account from before knowledge datasets existed gets one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents WHERE collection = 'llm_user_settings' AND "
                   "json_extract(data, '$.userId') = 'u1'"),
            "1");
  // Opening again is a no-op.
  db::Database again(path);
  EXPECT_EQ(again.schema_version(), db::latest_schema_version());
}

TEST_F(StorageTest, TransactionsRollBackUnlessCommittedAndFailedJobsUndoOnlyThemselves) {
  db::Database d(dir + "/velmora.db");
  auto count = [&] {
    db::Connection conn = d.acquire();
    db::Statement st(conn, "SELECT COUNT(*) FROM server_secrets");
    st.step();
    return st.integer(0);
  };
  {
    db::Connection conn = d.acquire();
    db::Transaction tx(conn);
    db::Statement(conn, "INSERT INTO server_secrets VALUES ('left', 'x')").run();
  }  // no commit
  EXPECT_EQ(count(), 0);

  // Many threads writing at once; every third job fails after writing and must leave nothing.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        try {
          d.write([&](db::Connection& conn) {
            db::Statement st(conn, "INSERT INTO server_secrets VALUES (?, 'v')");
            st.bind_all("k" + std::to_string(t) + "-" + std::to_string(i)).run();
            if (i % 3 == 0) throw std::runtime_error("refused");
          });
        } catch (const std::runtime_error&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 8 * 10);
  EXPECT_EQ(count(), 8 * 20);
  // A constraint failure reaches its caller as an exception.
  EXPECT_THROW(d.write([](db::Connection& conn) {
    db::Statement(conn, "INSERT INTO server_secrets VALUES ('k0-1', 'v')").run();
  }),
               db::DbError);
  EXPECT_EQ(count(), 8 * 20);
  // A job alone in its batch that fails after writing leaves nothing, and the next write runs.
  EXPECT_THROW(d.write([](db::Connection& conn) {
    db::Statement(conn, "INSERT INTO server_secrets VALUES ('alone', 'v')").run();
    throw std::runtime_error("refused");
  }),
               std::runtime_error);
  EXPECT_EQ(count(), 8 * 20);
  d.write([](db::Connection& conn) { db::Statement(conn, "INSERT INTO server_secrets VALUES ('after', 'v')").run(); });
  EXPECT_EQ(count(), 8 * 20 + 1);
}

// The WAL file after a big write (a large upload's rows): once a checkpoint has copied it into
// the database, the next commit starts it over and truncates it to the limit, so it does not
// keep the size of the biggest write it ever held. Both ways a server checkpoints: on commit,
// and from the background checkpointer.
TEST_F(StorageTest, TheWalShrinksBelowItsLimitAfterABigWriteIsCheckpointed) {
  constexpr uintmax_t kBig = 96ull << 20;    // written in one job
  constexpr uintmax_t kBound = 32ull << 20;  // the WAL's size limit
  auto wal_size = [&](const std::string& db) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(db + "-wal", ec);
    return ec ? uintmax_t{0} : size;
  };
  auto big_write = [&](db::Database& d) {
    d.write([&](db::Connection& conn) {
      conn.exec("CREATE TABLE IF NOT EXISTS big(b BLOB)");
      conn.exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1536) "
          "INSERT INTO big SELECT randomblob(65536) FROM n");
    });
  };
  auto small_write = [&](db::Database& d) {
    d.write([&](db::Connection& conn) { conn.exec("INSERT INTO server_secrets VALUES ('after', 'x')"); });
  };
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background checkpoints" : "checkpoints on commit");
    std::string path = dir + (background ? "/background.db" : "/commit.db");
    db::Database d(path);
    if (background) d.start_background_checkpoints(std::chrono::hours(1));  // only the explicit one below
    big_write(d);
    EXPECT_GT(wal_size(path), kBig) << "the big write went through the WAL";
    if (background) d.checkpoint();
    small_write(d);
    EXPECT_LE(wal_size(path), kBound);
    EXPECT_GT(std::filesystem::file_size(path), kBig) << "the rows are in the database file";
  }
}

TEST_F(StorageTest, KilledServerKeepsEveryCompletedWrite) {
  const std::string data = dir + "/data";
  RunResult created = run_binary({"admin", "--data-dir", data, "create-user", "--email", "k@example.com", "--password",
                                  "password123", "--workspace", "Kill Co"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  std::string org = parse(created.out)["organisationId"];

  std::string fallback, jwt;
  const int kWrites = 40;
  {
    ChildServer child(data);
    httplib::Client v1("127.0.0.1", child.ports().accounts);
    httplib::Headers h{{"X-Appwrite-Project", default_config().project_id}};
    auto session = v1.Post("/v1/account/sessions/email", h, R"({"email":"k@example.com","password":"password123"})",
                           "application/json");
    ASSERT_EQ(session->status, 201);
    fallback = session->get_header_value("X-Fallback-Cookies");
    h.emplace("X-Fallback-Cookies", fallback);
    jwt = parse(v1.Post("/v1/account/jwts", h, "{}", "application/json")->body)["jwt"];

    httplib::Client api("127.0.0.1", child.ports().api);
    for (int i = 0; i < kWrites; ++i) {
      json body = {{"organisationId", org}, {"settingKey", "k" + std::to_string(i)}, {"settingValue", i}};
      auto res = api.Post("/api/settings", {{"X-Appwrite-JWT", jwt}}, body.dump(), "application/json");
      ASSERT_EQ(res->status, 200) << res->body;
    }
    // An operator command against the live server.
    RunResult insight =
        run_binary({"admin", "--data-dir", data, "add-insights", "--organisation", org}, R"({"title":"live"})");
    ASSERT_EQ(insight.exit_code, 0) << insight.err;
    child.kill_hard();
  }

  ChildServer restarted(data);
  httplib::Client api("127.0.0.1", restarted.ports().api);
  // The session, the token key and every acknowledged write survived.
  auto list = api.Get("/api/settings?organisationId=" + org + "&keyStartsWith=k&limit=500", {{"X-Appwrite-JWT", jwt}});
  ASSERT_EQ(list->status, 200) << list->body;
  json docs = parse(list->body)["documents"];
  EXPECT_EQ(docs.size(), static_cast<size_t>(kWrites));
  std::set<int> values;
  for (const json& d : docs) values.insert(d["setting_value"].get<int>());
  EXPECT_EQ(values.size(), static_cast<size_t>(kWrites));
  auto insights = api.Get("/api/ai/insights", {{"X-Appwrite-JWT", jwt}});
  EXPECT_EQ(parse(insights->body)["data"][0]["title"], "live");
  httplib::Client v1("127.0.0.1", restarted.ports().accounts);
  EXPECT_EQ(
      v1.Get("/v1/account", {{"X-Appwrite-Project", default_config().project_id}, {"X-Fallback-Cookies", fallback}})
          ->status,
      200);
}

TEST_F(StorageTest, CommandLineContract) {
  const std::string data = dir + "/data";
  std::string web = dir + "/web";
  std::filesystem::create_directories(web);
  RunResult no_page = run_binary({"serve", "--data-dir", data, "--api-port", "0", "--accounts-port", "0",
                                  "--portal-port", "0", "--web-root", web});
  EXPECT_EQ(no_page.exit_code, 1);
  EXPECT_NE(no_page.err.find("index.html"), std::string::npos) << no_page.err;
  std::ofstream(web + "/index.html") << "<html></html>";
  {
    ChildServer child(data, {"--demo", "--web-root", web, "--web-port", "0"});
    json line = parse(child.listening_line());
    EXPECT_EQ(child.listening_line().rfind("{\"event\":\"listening\",\"api\":", 0), 0u) << child.listening_line();
    EXPECT_TRUE(line["web"].is_number());
    std::string err = child.stderr_text();
    auto at = err.find("password ");
    ASSERT_NE(at, std::string::npos) << err;
    std::string password = err.substr(at + 9, err.find(' ', at + 9) - at - 9);
    httplib::Client v1("127.0.0.1", child.ports().accounts);
    auto session = v1.Post("/v1/account/sessions/email", {{"X-Appwrite-Project", default_config().project_id}},
                           json{{"email", "demo@velmora.local"}, {"password", password}}.dump(), "application/json");
    EXPECT_EQ(session->status, 201);
    EXPECT_EQ(child.terminate(), 0);
  }
  {
    // A second --demo start on the same directory creates nothing and shows no password.
    ChildServer child(data, {"--demo"});
    EXPECT_TRUE(parse(child.listening_line())["web"].is_null());
    EXPECT_EQ(child.stderr_text().find("password"), std::string::npos);
    EXPECT_EQ(child.terminate(), 0);
  }

  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {{"admin", "--data-dir", data, "create-user", "--email", "demo@velmora.local", "--password", "password123"}, 1},
      {{"admin", "--data-dir", data, "create-user", "--email", "x@example.com", "--password", "short"}, 1},
      {{"admin", "--data-dir", data, "create-user", "--email", "x@example.com"}, 1},
      {{"admin", "--data-dir", data, "set-usage", "--organisation", "nope"}, 1},
      {{"admin", "--data-dir", data, "provision-knowledge", "--user", "nope"}, 1},
      {{"admin", "--data-dir", data, "frobnicate"}, 2},
      {{"serve", "--api-port", "notaport"}, 2},
      {{"serve", "--what"}, 2},
  };
  for (const Case& c : cases) {
    RunResult r = run_binary(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[c.args.size() > 3 ? 3 : 1] << ": " << r.err;
    EXPECT_FALSE(r.err.empty());
  }

  RunResult user = run_binary({"admin", "--data-dir", data, "create-user", "--email", "solo@example.com", "--password",
                               "password123", "--name", "Solo"});
  ASSERT_EQ(user.exit_code, 0) << user.err;
  json created = parse(user.out);
  EXPECT_TRUE(created["organisationId"].is_null());
  RunResult knowledge = run_binary({"admin", "--data-dir", data, "provision-knowledge", "--user", created["userId"],
                                    "--dataset-id", "ds-1", "--name", "Helper"});
  ASSERT_EQ(knowledge.exit_code, 0) << knowledge.err;
  json doc = parse(knowledge.out);
  EXPECT_EQ(doc["userId"], created["userId"]);
  EXPECT_EQ(doc["datasetId"], "ds-1");
  EXPECT_EQ(doc["$collectionId"], "llm_user_settings");
  EXPECT_FALSE(doc.value("apiKey", "").empty());
}

}  // namespace
}  // namespace velmora::testing
