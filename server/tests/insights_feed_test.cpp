// Feed generation over real records: the finding rules on plain series, then the whole path
// through the service API (generate, no duplicate on a second run, investigate, status updates)
// and the refusals for users of other workspaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "insights/insight_rules.h"
#include "support/test_server.h"
#include "usage/usage_repo.h"
#include "util/time_util.h"

namespace velmora::testing {
namespace {

constexpr int64_t kDay = 86'400'000;

TEST(InsightRulesTest, OnlySharpShiftsBetweenPeriodsCount) {
  struct Case {
    const char* name;
    double current, previous;
    int64_t current_rows, previous_rows;
    std::optional<double> change;
  };
  // The change is the difference divided by the size of the previous total: (280 - 700) / 700 =
  // -0.6, and (-50 + 100) / 100 = 0.5, so a rise from a negative base stays positive. A change of
  // exactly 30 % counts. A previous total of zero gives no result, and neither does a single
  // current row, however large the drop, while three rows on each side are enough.
  const std::vector<Case> cases = {
      {"flat", 700, 700, 7, 7, std::nullopt},
      {"sharp drop", 280, 700, 7, 7, -0.6},
      {"sharp rise", 630, 350, 7, 7, 0.8},
      {"small wobble", 680, 700, 7, 7, std::nullopt},
      {"exactly 30 %", 490, 700, 7, 7, -0.3},
      {"too few rows now", 10, 700, 1, 7, std::nullopt},
      {"nothing before", 500, 0, 7, 7, std::nullopt},
      {"a negative base", -50, -100, 3, 3, 0.5},
  };
  for (const Case& c : cases) {
    auto shift = insights::shift_of(c.current, c.previous, c.current_rows, c.previous_rows);
    // Fatal, so that further down c.change is known to hold a value whenever shift does.
    ASSERT_EQ(shift.has_value(), c.change.has_value()) << c.name;
    if (shift) {
      EXPECT_NEAR(shift->change, *c.change, 1e-9) << c.name;
    }
  }
}

class FeedTest : public ::testing::Test {
 protected:
  // The server must be declared before owner: members are initialised in declaration order, and
  // signing in the owner calls the server.
  TestServer server{[](ServerConfig& c) { c.notifications.daily_feed_minute = -1; }};
  SignedIn owner = server.signed_in("owner@example.com");

  // Stores one daily record per value, the last dated today and the first size - 1 days back, so
  // 14 values cover two full weeks ending now. synced_ago_ms moves only the sync time, not the
  // dates in the data.
  void add_records(const std::string& integration, const std::vector<double>& revenue, int64_t synced_ago_ms = 0) {
    int64_t now = system_now_ms();
    for (size_t i = 0; i < revenue.size(); ++i) {
      std::string date = iso8601_z(now - static_cast<int64_t>(revenue.size() - 1 - i) * kDay).substr(0, 10);
      // raw_data holds this row as JSON text inside the document, hence a dump of its own.
      // order_id is a number that rises with every row, and the flat-data test expects no finding
      // from it.
      json raw = {{"date", date}, {"order_id", 1000 + i}, {"revenue", revenue[i]}};
      json data = {{"organisation_id", owner.account.organisation_id},
                   {"integration_id", integration},
                   {"label", integration == "shop" ? "Web shop" : integration},
                   {"record_key", "order-" + std::to_string(i)},
                   {"raw_data", raw.dump()},
                   {"data_type", "orders"},
                   {"synced_at", iso8601_z(now - synced_ago_ms)}};
      auto res = server.accounts().Post(server.documents_path("integration_data"), server.v1_headers(owner.fallback),
                                        json{{"documentId", "unique()"}, {"data", data}}.dump(), "application/json");
      // In a helper, ASSERT leaves only the helper: the failure is recorded, but the calling test
      // goes on.
      ASSERT_EQ(res->status, 201) << res->body;
    }
  }

  json generate(const std::string& jwt, const std::string& query = "") {
    auto res =
        server.api().Post("/api/ai/insights/generate" + query, server.api_headers(jwt), "{}", "application/json");
    EXPECT_TRUE(res);
    // Status and body are returned together so that a test can check either one.
    return json{{"status", res->status}, {"body", parse(res->body)}};
  }

  json feed() {
    auto res = server.api().Get("/api/ai/insights", server.api_headers(owner.jwt));
    return parse(res->body)["data"];
  }
};

TEST_F(FeedTest, FlatDataGivesNothing) {
  // Fourteen equal days give two equal weeks, so neither a shift nor an outlier may be reported.
  add_records("shop", std::vector<double>(14, 120));
  json run = generate(owner.jwt);
  EXPECT_EQ(run["status"], 200);
  EXPECT_EQ(run["body"]["created"], 0);
  EXPECT_TRUE(feed().empty());
}

TEST_F(FeedTest, SharpDropIsFoundOnceWithItsFiguresAndSource) {
  // Seven days at 100 make 700 and seven at 40 make 280, a fall of 420 / 700 = 60 %. Both totals
  // must appear in the description.
  add_records("shop", {100, 100, 100, 100, 100, 100, 100, 40, 40, 40, 40, 40, 40, 40});
  json first = generate(owner.jwt);
  // Exactly one finding: the low days must not be reported a second time under another rule.
  ASSERT_EQ(first["body"]["created"], 1) << first.dump();
  json list = feed();
  ASSERT_EQ(list.size(), 1u);
  const json& drop = list[0];
  EXPECT_EQ(drop["title"], "Revenue fell 60% in Web shop");
  EXPECT_EQ(drop["severity"], "high");
  EXPECT_EQ(drop["status"], "new");
  EXPECT_EQ(drop["source_label"], "Web shop");
  EXPECT_NE(drop["description"].get<std::string>().find("280"), std::string::npos);
  EXPECT_NE(drop["description"].get<std::string>().find("700"), std::string::npos);
  // The evidence is stored as JSON text in a string field, so it has to be parsed before its
  // figures can be read.
  json evidence = json::parse(drop["evidence_json"].get<std::string>());
  EXPECT_EQ(evidence["previous"], 700);
  EXPECT_FALSE(evidence["whyGenerated"].get<std::string>().empty());

  // Running again over unchanged data must neither add an insight nor count another occurrence of
  // the first one.
  json second = generate(owner.jwt);
  EXPECT_EQ(second["body"]["created"], 0);
  EXPECT_EQ(feed().size(), 1u);
  EXPECT_EQ(feed()[0]["occurrence_count"], 1);
}

TEST_F(FeedTest, MonthlyDataIsComparedMonthByMonth) {
  // Sampled on the first ten days of each month of 2024; December's revenue collapses by 80 %.
  int64_t now = system_now_ms();
  double november = 0, december = 0;
  int n = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 10; ++day) {
      // day % 3 adds a little variation: November comes to 1000 + 10 = 1010 and December to 10 *
      // 20 = 200.
      double revenue = month == 12 ? 20 : 100 + (day % 3);
      if (month == 11) november += revenue;
      if (month == 12) december += revenue;
      char date[16];
      std::snprintf(date, sizeof date, "2024-%02d-%02d", month, day);
      json raw = {{"date", date}, {"revenue", revenue}};
      // The dates are fixed in 2024, so the months compared must be the last ones in the data and
      // not those around today. The sync time is still the present, as for a source that syncs
      // normally.
      json data = {{"organisation_id", owner.account.organisation_id},
                   {"integration_id", "monthly"},
                   {"label", "Monthly sales"},
                   {"record_key", "m-" + std::to_string(n++)},
                   {"raw_data", raw.dump()},
                   {"data_type", "sales"},
                   {"synced_at", iso8601_z(now)}};
      auto res = server.accounts().Post(server.documents_path("integration_data"), server.v1_headers(owner.fallback),
                                        json{{"documentId", "unique()"}, {"data", data}}.dump(), "application/json");
      ASSERT_EQ(res->status, 201) << res->body;
    }
  }
  generate(owner.jwt);
  const json* shift = nullptr;
  // The list is kept in a variable because shift points into it. A pointer into the temporary
  // returned by feed() would dangle.
  json list = feed();
  for (const json& insight : list)
    if (insight["title"].get<std::string>().find("Revenue") == 0) shift = &insight;
  ASSERT_NE(shift, nullptr) << list.dump();
  // (200 - 1010) / 1010 is about -0.802, which rounds to "Revenue fell 80%". The expected title is
  // worked out from the sums, so it follows if the sample values change.
  double change = (december - november) / november;
  std::string expected = "Revenue fell " + std::to_string(static_cast<int>(std::lround(-change * 100))) + "%";
  // rfind with position 0 tests for a prefix, which leaves the rest of the title open.
  EXPECT_EQ((*shift)["title"].get<std::string>().rfind(expected, 0), 0u) << (*shift)["title"];
  json evidence = json::parse((*shift)["evidence_json"].get<std::string>());
  EXPECT_EQ(evidence["grain"], "month");
  EXPECT_NEAR(evidence["previous"].get<double>(), november, 1e-6);
}

TEST_F(FeedTest, AnOutlierIsFoundWithTheUsualRange) {
  // The spike sits in the older week, so the weekly totals barely move against it.
  add_records("shop", {50, 52, 48, 900, 49, 50, 53, 47, 50, 51, 49, 52, 48, 50});
  generate(owner.jwt);
  json list = feed();
  ASSERT_FALSE(list.empty());
  // The search runs over the whole feed by exact title, so the test depends neither on the
  // position of the outlier nor on which other findings accompany it.
  bool found = false;
  for (const json& i : list)
    if (i["title"] == "Unusual Revenue of 900 in Web shop") {
      found = true;
      EXPECT_EQ(i["severity"], "medium");
      EXPECT_NE(i["description"].get<std::string>().find("usual range"), std::string::npos);
    }
  EXPECT_TRUE(found) << list.dump();
}

TEST_F(FeedTest, StaleSourceAndUsageNearTheLimit) {
  // Three equal values last synced three days ago: the age of the sync, not the figures, has to
  // produce the finding.
  add_records("crm", std::vector<double>(3, 5), 3 * kDay);
  // 960 of 1000 is 96 %, the figure expected in the title. Usage must be set before generate runs,
  // since the finding is made there.
  server.admin({"set-usage", "--organisation", owner.account.organisation_id, "--plan", "pro", "--limit", "1000",
                "--used", "960"});
  generate(owner.jwt);
  std::set<std::string> titles;
  // Title and severity are joined into one string, so a single lookup checks that they belong to
  // the same insight.
  for (const json& i : feed()) titles.insert(i["title"].get<std::string>() + "|" + i["severity"].get<std::string>());
  EXPECT_TRUE(titles.count("crm stopped syncing|medium")) << json(titles).dump();
  EXPECT_TRUE(titles.count("AI usage at 96% of the monthly limit|high")) << json(titles).dump();
}

TEST_F(FeedTest, InvestigatePreparesAConversationAndStatusChangesForMembersOnly) {
  // The same series as in the sharp-drop test, which yields exactly one insight, so feed()[0] is
  // known to be that drop.
  add_records("shop", {100, 100, 100, 100, 100, 100, 100, 40, 40, 40, 40, 40, 40, 40});
  generate(owner.jwt);
  std::string id = feed()[0]["$id"];

  auto inv = server.api().Post("/api/ai/insights/" + id + "/investigate", server.api_headers(owner.jwt), "{}",
                               "application/json");
  ASSERT_EQ(inv->status, 200) << inv->body;
  json handed = parse(inv->body);
  EXPECT_NE(handed["prompt"].get<std::string>().find("Revenue fell 60% in Web shop"), std::string::npos);
  // The conversation id handed back must also appear in the owner's own list, which shows that the
  // conversation was really stored.
  auto conversations = server.api().Get("/api/ai/chat/conversations", server.api_headers(owner.jwt));
  EXPECT_NE(conversations->body.find(handed["conversationId"].get<std::string>()), std::string::npos);

  SignedIn outsider = server.signed_in("outsider@example.com");
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int status;
  };
  const std::vector<Case> refusals = {
      {"outsider investigates", "/api/ai/insights/" + id + "/investigate", "{}", 403},
      {"outsider resolves", "/api/ai/insights/" + id, R"({"status":"resolved"})", 403},
      {"outsider generates for the workspace",
       "/api/ai/insights/generate?organisationId=" + owner.account.organisation_id, "{}", 403},
      {"unknown status", "/api/ai/insights/" + id, R"({"status":"gone"})", 400},
      {"unknown insight", "/api/ai/insights/nope", R"({"status":"resolved"})", 404},
  };
  for (const Case& c : refusals) {
    // The case name picks the caller: names that start with "outsider" are sent with the
    // outsider's token, all others with the owner's. Renaming a case can therefore change what it
    // tests.
    const std::string& jwt = std::string(c.name).rfind("outsider", 0) == 0 ? outsider.jwt : owner.jwt;
    auto res = server.api().Post(c.path, server.api_headers(jwt), c.body, "application/json");
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
  }
  // Still "new": neither the refused requests nor the owner's own investigation may change the
  // status.
  EXPECT_EQ(feed()[0]["status"], "new");

  // The same path and body that gave the outsider a 403 now succeed for the owner, so that refusal
  // was about membership.
  auto resolved = server.api().Post("/api/ai/insights/" + id, server.api_headers(owner.jwt), R"({"status":"resolved"})",
                                    "application/json");
  EXPECT_EQ(resolved->status, 200) << resolved->body;
  EXPECT_EQ(feed()[0]["status"], "resolved");
}

}  // namespace
}  // namespace velmora::testing
