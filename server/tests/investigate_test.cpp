// "Investigate with agent" for every kind of insight the feed writes: a rise or fall (of a total
// and of an average, by day and by month), a value far outside the rest, a source that stopped
// syncing and AI usage near the limit. Each case feeds real records, lets the feed find the
// insight, investigates it through the chat and reads the check's figures, computed here, back
// from the answer; a change that no longer holds is said so.
#include <gtest/gtest.h>

#include <functional>

#include "chat_support.h"
#include "util/time_util.h"

namespace velmora::testing {
namespace {

constexpr int64_t kDay = 86'400'000;

class InvestigateTest : public ::testing::Test {
 protected:
  TestServer server{[](ServerConfig& c) { c.notifications.daily_feed_minute = -1; }};
  SignedIn owner = server.signed_in("owner@example.com");

  // Rows of one source, one a day ending today unless a row names its own date.
  void add_rows(const std::string& integration, const std::string& label, const std::vector<json>& rows,
                int64_t synced_ago_ms = 0) {
    int64_t now = system_now_ms();
    for (size_t i = 0; i < rows.size(); ++i) {
      json raw = rows[i];
      if (!raw.contains("date"))
        raw["date"] = iso8601_z(now - static_cast<int64_t>(rows.size() - 1 - i) * kDay).substr(0, 10);
      json data = {{"organisation_id", owner.account.organisation_id},
                   {"integration_id", integration},
                   {"label", label + " - Row " + std::to_string(i + 1)},
                   {"record_key", integration + "-" + std::to_string(i) + "-" + std::to_string(added_++)},
                   {"raw_data", raw.dump()},
                   {"data_type", "rows"},
                   {"synced_at", iso8601_z(now - synced_ago_ms)}};
      auto res = server.accounts().Post(server.documents_path("integration_data"), server.v1_headers(owner.fallback),
                                        json{{"documentId", "unique()"}, {"data", data}}.dump(), "application/json");
      ASSERT_EQ(res->status, 201) << res->body;
    }
  }

  json insight_titled(const std::string& title) {
    auto generated =
        server.api().Post("/api/ai/insights/generate", server.api_headers(owner.jwt), "{}", "application/json");
    EXPECT_EQ(generated->status, 200) << generated->body;
    auto res = server.api().Get("/api/ai/insights", server.api_headers(owner.jwt));
    json titles = json::array();
    json listed = parse(res->body)["data"];
    for (const json& i : listed) {
      if (i["title"] == title) return i;
      titles.push_back(i["title"]);
    }
    ADD_FAILURE() << "no insight " << title << " among " << titles.dump() << " after " << generated->body;
    return nullptr;
  }

  struct Investigated {
    std::string text;
    json done;
    std::vector<std::string> tools;
  };

  Investigated investigate(const json& insight) {
    Investigated out;
    if (insight.is_null()) return out;
    auto handed = server.api().Post("/api/ai/insights/" + insight["$id"].get<std::string>() + "/investigate",
                                    server.api_headers(owner.jwt), "{}", "application/json");
    EXPECT_EQ(handed->status, 200) << handed->body;
    json prepared = parse(handed->body);
    auto res = post_chat(server, owner.jwt,
                         chat_body(prepared["prompt"], "agent", prepared.value("conversationId", std::string())));
    EXPECT_TRUE(res);
    if (!res) return out;
    for (const StreamEvent& e : parse_event_stream(res->body)) {
      if (e.type == "token") out.text += e.data["content"].get<std::string>();
      if (e.type == "tool.progress" && e.data.value("status", "") == "completed") out.tools.push_back(e.data["tool"]);
      if (e.type == "done") out.done = e.data;
    }
    return out;
  }

  int added_ = 0;
};

std::vector<json> daily(const std::string& column, const std::vector<double>& values,
                        const std::function<void(size_t, json&)>& more = nullptr) {
  std::vector<json> rows;
  for (size_t i = 0; i < values.size(); ++i) {
    json row{{column, values[i]}};
    if (more) more(i, row);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(InvestigateTest, EveryKindOfInsightIsCheckedWithItsOwnFigures) {
  // A fall of a total: seven days at 100, seven at 40, North carrying the fall.
  std::vector<double> revenue{100, 100, 100, 100, 100, 100, 100, 40, 40, 40, 40, 40, 40, 40};
  add_rows("shop", "Web shop",
           daily("revenue", revenue, [](size_t i, json& row) { row["region"] = i % 2 ? "North" : "South"; }));
  // A fall of an average: temperatures are levels, so the two weeks' averages are compared.
  std::vector<double> temperature{20, 20, 20, 20, 20, 20, 20, 8, 8, 8, 8, 8, 8, 8};
  add_rows("station", "Weather", daily("temperature", temperature));
  // A value far outside the rest, in the East.
  std::vector<double> basket{10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 950};
  add_rows("baskets", "Baskets", daily("basket", basket, [&](size_t i, json& row) {
             row["store"] = i + 1 == basket.size() ? "East" : (i % 2 ? "North" : "West");
           }));
  // A source whose last sync was five days ago.
  add_rows("crm", "CRM", daily("deals", {3, 4, 5}), 5 * kDay + 3600'000);
  server.admin({"set-usage", "--organisation", owner.account.organisation_id, "--plan", "pro", "--limit", "100000",
                "--used", "96000"});
  std::string synced_day = iso8601_z(system_now_ms() - 5 * kDay - 3600'000).substr(0, 10);

  struct Case {
    const char* title;
    std::vector<std::string> says;  // each must appear in the answer
    std::vector<std::string> tools;
  };
  // Usage first: every answer after it adds its own tokens.
  const std::vector<Case> cases = {
      {"AI usage at 96% of the monthly limit",
       {"**Usage is still above 95% now.**", "used **96,000** AI tokens of 100,000 (96.0%)", "on the pro plan",
        "_Checked: this month's token count"},
       {"find_insight", "read_usage"}},
      {"Revenue fell 60% in Web shop",
       {"**The change still holds.**", "Total revenue in Web shop was **" + std::to_string(7 * 40) + "**",
        "against " + std::to_string(7 * 100) + " from", "down 60.0%",
        "_Checked: the sum of revenue in each period, over today's rows._", "By region, most of it comes from **"},
       {"find_insight", "rerun_query", "break_down"}},
      {"Temperature fell 60% in Weather",
       {"**The change still holds.**", "Average temperature in Weather was **8**", "against 20 from", "down 60.0%",
        "_Checked: the average of temperature in each period"},
       {"find_insight", "rerun_query", "break_down"}},
      {"Unusual Basket of 950 in Baskets",
       {"**The unusual value is still there.**", "The highest basket in Baskets is **950**", "1 row lies above",
        "(20 rows checked)", "By store, **East** holds 1 of them.", "_Checked: the maximum of basket"},
       {"find_insight", "rerun_query", "break_down"}},
      {"CRM stopped syncing",
       {"**The source is still not syncing.**", "CRM last synced on **" + synced_day + "** (5 days ago)",
        "across 3 records", "Its table holds 3 rows", "_Checked: the newest sync time of every record of CRM"},
       {"find_insight", "check_sync", "rerun_query"}},
  };
  for (const Case& c : cases) {
    Investigated answer = investigate(insight_titled(c.title));
    for (const std::string& part : c.says)
      EXPECT_NE(answer.text.find(part), std::string::npos) << c.title << "\n" << answer.text;
    EXPECT_EQ(answer.tools, c.tools) << c.title;
    // Two follow-ups on the choice card, and the answer is no generic profile.
    const json& interaction = answer.done["interaction"];
    ASSERT_TRUE(interaction.is_object()) << c.title;
    EXPECT_EQ(interaction["options"].size(), 2u) << c.title;
    EXPECT_NE(answer.text.find("**Next:**"), std::string::npos) << c.title;
  }
}

TEST_F(InvestigateTest, AChangeThatNoLongerHoldsIsSaidSo) {
  add_rows("shop", "Web shop", daily("revenue", {100, 100, 100, 100, 100, 100, 100, 40, 40, 40, 40, 40, 40, 40}));
  json insight = insight_titled("Revenue fell 60% in Web shop");
  // Late records fill the last seven days back up to 700.
  int64_t now = system_now_ms();
  std::vector<json> late;
  for (int i = 0; i < 7; ++i) late.push_back({{"revenue", 60}, {"date", iso8601_z(now - i * kDay).substr(0, 10)}});
  add_rows("shop", "Web shop", late);
  Investigated answer = investigate(insight);
  EXPECT_NE(answer.text.find("**The change no longer holds.**"), std::string::npos) << answer.text;
  EXPECT_NE(answer.text.find("Total revenue in Web shop was **700**"), std::string::npos) << answer.text;
  EXPECT_NE(answer.text.find("When the insight was found, the change was 60.0%."), std::string::npos) << answer.text;
}

TEST_F(InvestigateTest, AnOutlierTheNewRowsMakeOrdinaryIsGone) {
  std::vector<double> basket{10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 950};
  add_rows("baskets", "Baskets", daily("basket", basket));
  json insight = insight_titled("Unusual Basket of 950 in Baskets");
  // Twenty large baskets later, 950 is nothing special.
  std::vector<double> large;
  for (int i = 0; i < 20; ++i) large.push_back(900 + i * 5);
  add_rows("baskets", "Baskets", daily("basket", large));
  Investigated answer = investigate(insight);
  EXPECT_NE(answer.text.find("**The unusual value is gone.**"), std::string::npos) << answer.text;
  EXPECT_NE(answer.text.find("The highest basket in Baskets is **995** (the insight found 950)"), std::string::npos)
      << answer.text;
  EXPECT_NE(answer.text.find("0 rows lie above"), std::string::npos) << answer.text;
}

TEST_F(InvestigateTest, ASourceThatSyncsAgainIsSaidSo) {
  add_rows("crm", "CRM", daily("deals", {3, 4, 5}), 4 * kDay);
  json insight = insight_titled("CRM stopped syncing");
  add_rows("crm", "CRM", daily("deals", {6}));  // a sync today
  Investigated answer = investigate(insight);
  EXPECT_NE(answer.text.find("**The source is syncing again.**"), std::string::npos) << answer.text;
  EXPECT_NE(answer.text.find("CRM last synced on **" + iso8601_z(system_now_ms()).substr(0, 10) + "** (today)"),
            std::string::npos)
      << answer.text;
  EXPECT_NE(answer.text.find("across 4 records"), std::string::npos) << answer.text;
}

TEST_F(InvestigateTest, AMonthlyFallIsCheckedMonthAgainstMonth) {
  // The first ten days of each month of 2024; December's revenue is a fifth of November's.
  std::vector<json> rows;
  double november = 0, december = 0;
  for (int month = 1; month <= 12; ++month) {
    for (int day = 1; day <= 10; ++day) {
      double revenue = month == 12 ? 20 : 100 + (day % 3);
      if (month == 11) november += revenue;
      if (month == 12) december += revenue;
      char date[16];
      std::snprintf(date, sizeof date, "2024-%02d-%02d", month, day);
      rows.push_back({{"revenue", revenue}, {"date", date}});
    }
  }
  add_rows("shop", "Web shop", rows);
  ASSERT_EQ(november, 1010);  // ten days of 100 plus 1, 2, 0, 1, 2, 0, 1, 2, 0, 1
  ASSERT_EQ(december, 200);
  Investigated answer = investigate(insight_titled("Revenue fell 80% in Web shop"));
  EXPECT_NE(answer.text.find("Total revenue in Web shop was **200** from 2024-12-01 to 2024-12-31"), std::string::npos)
      << answer.text;
  EXPECT_NE(answer.text.find("against 1,010 from 2024-11-01 to 2024-11-30"), std::string::npos) << answer.text;
  // The two months are named on the tiles.
  std::vector<std::string> tiles;
  for (const json& c : answer.done["richResponse"]["components"])
    if (c["type"] == "metric") tiles.push_back(c["title"]);
  EXPECT_EQ(tiles, (std::vector<std::string>{"December 2024", "November 2024", "Change"}));
}

}  // namespace
}  // namespace velmora::testing
