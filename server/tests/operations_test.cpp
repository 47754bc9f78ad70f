// The operator's view of a running server: health and readiness without authentication, the
// route shapes the metrics count requests under, the metrics listener, and the data-directory
// lock that keeps a second server and a restore off a directory in use.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "db/migrations.h"
#include "ops/data_dir_lock.h"
#include "ops/metrics.h"
#include "support/child_server.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

// The rows pin the folding rule from both sides. v1 and v2 stay while db1 and v12345 become :id,
// so a digit alone does not decide, and the last path folds without holding a digit. Folding keeps
// one counter per route instead of one per identifier.
TEST(RouteShape, KeepsWordsAndFoldsIdentifiers) {
  struct Case {
    const char* path;
    const char* shape;
  } cases[] = {
      {"/api/settings", "/api/settings"},
      {"/api/reports/5f1c09ab", "/api/reports/:id"},
      {"/v1/databases/c4d2b81f07e6a95d3b20/collections/integration_data/documents",
       "/v1/databases/:id/collections/integration_data/documents"},
      {"/v1/databases/db1/collections/conversations/documents/abc%20def",
       "/v1/databases/:id/collections/conversations/documents/:id"},
      {"/", "/"},
      {"/healthz", "/healthz"},
      {"/v2/x/v12345", "/v2/x/:id"},
      {"/assets/index-4f2a.js", "/assets/:id"},
      {"/a-very-long-segment-that-goes-on-and-on-and-on-forever", "/:id"},
  };
  for (const Case& c : cases) EXPECT_EQ(ops::route_shape(c.path), c.shape) << c.path;
}

// The activity hangs on method and path together: the same integration_data path is an import for
// POST and nothing for GET, and a POST to another collection is nothing either.
TEST(RouteShape, ImportsAndSyncsAreTheirPosts) {
  EXPECT_EQ(ops::activity_of("POST", "/api/integrations/sync"), ops::Activity::kSync);
  EXPECT_EQ(ops::activity_of("POST", "/api/integrations/sync-knowledge"), ops::Activity::kSync);
  EXPECT_EQ(ops::activity_of("POST", "/v1/databases/x/collections/integration_data/documents"), ops::Activity::kImport);
  EXPECT_EQ(ops::activity_of("GET", "/v1/databases/x/collections/integration_data/documents"), ops::Activity::kNone);
  EXPECT_EQ(ops::activity_of("POST", "/v1/databases/x/collections/conversations/documents"), ops::Activity::kNone);
}

TEST(Health, AnswersWithoutAuthenticationOrDetail) {
  TestServer s;
  auto live = s.api().Get("/healthz");
  // An httplib result is empty when no response came back, so the test must stop here before ->
  // reads through it.
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, 200);
  EXPECT_EQ(live->body, "ok\n");
  auto ready = s.api().Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  EXPECT_EQ(ready->body, "ok\n");
  // Not on the other listeners, and no metrics listener unless asked for.
  EXPECT_EQ(s.accounts().Get("/readyz")->status, 404);
  // Contrast with the metrics test below, which sets metrics_port to get this value filled.
  EXPECT_FALSE(s.ports().metrics.has_value());
}

TEST(Health, NotReadyWhileTheSchemaIsNotTheOneThisBinaryKnows) {
  TestServer s;
  {
    // The inner block ends this connection's life before the probe is sent.
    db::Connection conn = s.ctx().db->acquire();
    conn.exec("PRAGMA user_version = " + std::to_string(db::latest_schema_version() + 1));
  }
  auto ready = s.api().Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body.find("schema"), std::string::npos);  // no detail for whoever asks
  // Liveness must not follow readiness: the process still answers, although its database is
  // unusable to it.
  EXPECT_EQ(s.api().Get("/healthz")->status, 200);
}

TEST(Metrics, CountsEveryListenersRequestsOnItsOwnPort) {
  // Port 0 lets the system pick a free port, so the real number has to be read from ports()
  // afterwards.
  TestServer s([](ServerConfig& c) { c.metrics_port = 0; });
  ASSERT_TRUE(s.ports().metrics.has_value());
  for (int i = 0; i < 3; ++i) s.api().Get("/api/settings");  // 401 without a token
  s.accounts().Post("/v1/account/sessions/email", s.v1_headers(""),
                    R"({"email":"nobody@example.com","password":"wrong password"})", "application/json");
  httplib::Client metrics("127.0.0.1", *s.ports().metrics);
  auto res = metrics.Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The sample is matched as text, so label order and spacing count as well as the value, which
  // comes from the three requests above.
  EXPECT_NE(
      res->body.find(
          "velmora_http_requests_total{listener=\"api\",method=\"GET\",route=\"/api/settings\",status=\"401\"} 3"),
      std::string::npos)
      << res->body;
  EXPECT_NE(
      res->body.find("listener=\"accounts\",method=\"POST\",route=\"/v1/account/sessions/email\",status=\"401\"} 1"),
      std::string::npos)
      << res->body.substr(0, 2000);
  EXPECT_EQ(s.api().Get("/metrics")->status, 404);
}

TEST(DataDirLock, OneHolderAtATime) {
  std::string dir = make_temp_dir("velmora-lock");
  std::string why;
  auto first = ops::DataDirLock::take(dir, &why);
  ASSERT_TRUE(first.has_value()) << why;
  // Refused even within the same process, which a POSIX record lock, being owned per process,
  // would have granted.
  EXPECT_FALSE(ops::DataDirLock::take(dir, &why).has_value());
  EXPECT_NE(why.find("running"), std::string::npos);
  // Destroying the holder is what releases the lock; the next take proves it.
  first.reset();
  EXPECT_TRUE(ops::DataDirLock::take(dir).has_value());
  std::filesystem::remove_all(dir);
}

TEST(DataDirLock, ASecondServerAndARestoreAreRefused) {
  std::string dir = make_temp_dir("velmora-lock");
  {
    ChildServer running(dir + "/data");
    // Each port is 0, so a port clash with the running child cannot be the reason for the refusal.
    RunResult second = run_binary(
        {"serve", "--data-dir", dir + "/data", "--api-port", "0", "--accounts-port", "0", "--portal-port", "0"});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("is running on"), std::string::npos) << second.err;
    // A backup is allowed beside a running server, and it provides the file the restore names
    // next. That restore can then fail for the lock and not for a missing source.
    RunResult backup = run_binary({"admin", "--data-dir", dir + "/data", "backup", "--to", dir + "/copy.db"});
    EXPECT_EQ(backup.exit_code, 0) << backup.err;
    RunResult restore = run_binary({"admin", "--data-dir", dir + "/data", "restore", "--from", dir + "/copy.db"});
    EXPECT_EQ(restore.exit_code, 1);
    EXPECT_NE(restore.err.find("stop it before restoring"), std::string::npos) << restore.err;
  }
  RunResult missing = run_binary({"admin", "--data-dir", dir + "/data", "restore", "--from", dir + "/none.db"});
  EXPECT_EQ(missing.exit_code, 1);
  // Left out on purpose is --to, so the command must stop at its arguments and name the flag.
  RunResult bad = run_binary({"admin", "--data-dir", dir + "/data", "backup"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("--to FILE is required"), std::string::npos) << bad.err;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::testing
