// The records a file import writes into integration_data, as the data screen reads them back:
// the per-user limit on document creation (429 in the accounts backend's shape), the newest-first
// listing of a workspace's records served from its index, and records kept inside their workspace.
#include <gtest/gtest.h>

#include "db/documents_repo.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

// Builds the request body for one imported row. n counts from zero, so n = 0 gives the record key
// csv_sales.csv_row_0_1 but the label "sales - Row 1". raw_data is itself dumped to a string, so
// it is JSON inside JSON.
json record(const std::string& org, int n) {
  return {{"documentId", "unique()"},
          {"data",
           {{"integration_id", "file_1"},
            {"endpoint_id", "csv_sales.csv"},
            {"source_type", "csv"},
            {"data_type", "sales"},
            {"organisation_id", org},
            {"raw_data", json{{"id", std::to_string(n)}, {"_rowIndex", n}, {"_totalRows", 3}}.dump()},
            {"record_key", "csv_sales.csv_row_" + std::to_string(n) + "_1"},
            {"label", "sales - Row " + std::to_string(n + 1)},
            {"synced_at", "2024-05-01T09:30:00.000Z"}}}};
}

// A listing path with the queries as queries[0], queries[1], ….
std::string listing(const TestServer& server, const std::vector<std::string>& queries) {
  std::string path = server.documents_path("integration_data");
  // The square brackets are written pre-encoded, so the first query becomes ?queries%5B0%5D=… and
  // later ones join with &. With no queries the bare path comes back.
  for (size_t i = 0; i < queries.size(); ++i)
    path += (i ? "&" : "?") + std::string("queries%5B") + std::to_string(i) +
            "%5D=" + httplib::detail::encode_query_param(queries[i]);
  return path;
}

// gtest builds a fresh fixture, and so a fresh server, for each test; creations counted in one
// test do not reach the next.
class DataRecordsTest : public ::testing::Test {
 protected:
  DataRecordsTest()
      : server([](ServerConfig& cfg) {
          // Three creations per user in a minute: a test needing more rows must insert them
          // directly or move the clock.
          cfg.document_creates_per_window = 3;
          cfg.document_create_window_ms = 60'000;
        }) {}

  httplib::Result create(const SignedIn& who, const json& body) {
    return server.accounts().Post(server.documents_path("integration_data"), server.v1_headers(who.fallback),
                                  body.dump(), "application/json");
  }

  TestServer server;
};

TEST_F(DataRecordsTest, CreationIsLimitedPerUserAndWindowLikeTheAccountsBackend) {
  SignedIn ada = server.signed_in("ada@example.com");
  SignedIn bob = server.signed_in("bob@example.com");
  for (int n = 0; n < 3; ++n) ASSERT_EQ(create(ada, record(ada.account.organisation_id, n))->status, 201) << n;

  // The fourth creation inside the same window is the first one refused.
  auto refused = create(ada, record(ada.account.organisation_id, 3));
  ASSERT_EQ(refused->status, 429);
  json body = parse(refused->body);
  EXPECT_EQ(body["type"], "general_rate_limit_exceeded");
  EXPECT_EQ(body["code"], 429);
  EXPECT_NE(body["message"].get<std::string>().find("Rate limit"), std::string::npos);

  // Another user has a window of their own; the first one's opens again a minute later.
  EXPECT_EQ(create(bob, record(bob.account.organisation_id, 0))->status, 201);
  // One millisecond past the 60,000 ms window. The server's clock is moved, so the test does not
  // sleep.
  server.advance_clock_ms(60'001);
  EXPECT_EQ(create(ada, record(ada.account.organisation_id, 4))->status, 201);
}

// Starts its own server because the fixture's limit is fixed at three.
TEST(DataRecordsLimitTest, ZeroTurnsTheLimitOff) {
  TestServer server([](ServerConfig& cfg) { cfg.document_creates_per_window = 0; });
  SignedIn ada = server.signed_in("ada@example.com");
  for (int n = 0; n < 20; ++n) {
    auto res = server.accounts().Post(server.documents_path("integration_data"), server.v1_headers(ada.fallback),
                                      record(ada.account.organisation_id, n).dump(), "application/json");
    ASSERT_EQ(res->status, 201) << n;
  }
}

TEST_F(DataRecordsTest, TheRecordCountListingIsTheNewest200FromTheWorkspaceIndex) {
  SignedIn ada = server.signed_in("ada@example.com");
  const std::string org = ada.account.organisation_id;
  {
    // Rows go in through the repository, since the API would refuse the fourth. The inner block
    // releases the connection before the request is made.
    db::Connection conn = server.ctx().db->acquire();
    // Creation times rise with n, so rec1000 is the oldest and rec1229 the newest.
    for (int n = 0; n < 230; ++n)
      db::insert_document(conn, 1'000'000 + n, db::kIntegrationData, "rec" + std::to_string(1000 + n),
                          record(org, n)["data"], ada.account.user_id);
    // Another organisation's record, newer than the rest: if the filter were lost it would head
    // the listing and make the total 231.
    db::insert_document(conn, 5'000'000, db::kIntegrationData, "elsewhere", record("other-org", 0)["data"], "x");
  }
  const std::string eq = json{{"method", "equal"}, {"attribute", "organisation_id"}, {"values", {org}}}.dump();
  auto res = server.accounts().Get(listing(server, {eq, R"({"method":"limit","values":[200]})",
                                                    R"({"method":"orderDesc","attribute":"$createdAt"})"}),
                                   server.v1_headers(ada.fallback));
  ASSERT_EQ(res->status, 200) << res->body;
  json body = parse(res->body);
  // The total counts every match, not just the page of 200.
  EXPECT_EQ(body["total"], 230);
  ASSERT_EQ(body["documents"].size(), 200u);
  EXPECT_EQ(body["documents"][0]["$id"], "rec1229");
  // The 200th newest of 230: 1229 - 199 = 1030.
  EXPECT_EQ(body["documents"][199]["$id"], "rec1030");

  // The same listing in the repository's own form; true beside $createdAt stands for the
  // descending order.
  db::ListQuery q;
  q.equal.push_back({"organisation_id", {org}});
  q.order.push_back({"$createdAt", true});
  q.limit = 200;
  std::string plan =
      db::explain_list_documents(server.ctx().store, db::kIntegrationData, q,
                                 {db::ReadScope::kFieldIsMemberOrganisation, "organisation_id", ada.account.user_id});
  EXPECT_NE(plan.find("documents_organisation_created"), std::string::npos) << plan;
  // SQLite reports a temporary B-tree when it has to sort rows itself, so its absence shows that
  // the index already yields them in order.
  EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

TEST_F(DataRecordsTest, RecordsStayInsideTheirWorkspace) {
  SignedIn ada = server.signed_in("ada@example.com");
  SignedIn eve = server.signed_in("eve@example.com");
  auto made = create(ada, record(ada.account.organisation_id, 0));
  ASSERT_EQ(made->status, 201);
  const std::string id = parse(made->body)["$id"];

  auto read =
      server.accounts().Get(server.documents_path("integration_data") + "/" + id, server.v1_headers(eve.fallback));
  // Eve asks for an existing id, yet the answer is not found rather than forbidden.
  EXPECT_EQ(read->status, 404);
  const std::string eq =
      json{{"method", "equal"}, {"attribute", "organisation_id"}, {"values", {ada.account.organisation_id}}}.dump();
  auto listed = server.accounts().Get(listing(server, {eq}), server.v1_headers(eve.fallback));
  ASSERT_EQ(listed->status, 200);
  // Filtering by a foreign organisation is no error; it just matches nothing.
  EXPECT_EQ(parse(listed->body)["total"], 0);
  // Eve signs the request while the body names Ada's organisation, so the organisation in the data
  // is checked against the signed-in user.
  auto planted = create(eve, record(ada.account.organisation_id, 1));
  EXPECT_EQ(planted->status, 401);
  EXPECT_NE(parse(planted->body)["message"].get<std::string>().find("permission"), std::string::npos);
}

}  // namespace
}  // namespace velmora::testing
