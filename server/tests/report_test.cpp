// Reports built from a table that is not about sales: the sections use only the table's own
// measures (levels averaged, amounts summed), a month that has only begun is never compared, and
// each section that has a shape to draw carries a chart. Also the life of a conversation's
// attached tables, which the stale-table sweep must leave alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "agent/report.h"
#include "data/attached_tables.h"
#include "data/typed_tables.h"
#include "support/test_server.h"

namespace velmora {
namespace {

using nlohmann::json;

// Two decimals at most, no trailing zeros: how the answers write a figure of this size.
std::string shown(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", std::round(value * 100) / 100);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::make_temp_dir("velmora-report");
    database = std::make_unique<db::Database>(dir + "/velmora.db");
  }
  void TearDown() override {
    database.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::unique_ptr<db::Database> database;
};

struct Day {
  int month, day;
  double temp_max, precipitation, wind;
  std::string weather;
};

// 1 January to 20 May 2012: four whole months and the first days of May.
std::vector<Day> weather_days() {
  static const int kLengths[] = {31, 29, 31, 30, 20};
  static const char* kKinds[] = {"rain", "sun", "fog"};
  std::vector<Day> out;
  int n = 0;
  for (int m = 1; m <= 5; ++m) {
    for (int d = 1; d <= kLengths[m - 1]; ++d, ++n) {
      out.push_back({m, d, 8 + m * 2 + (n % 10) * 0.5, (n % 3) * 0.75, 2 + (n % 5) * 0.3, kKinds[n % 3]});
    }
  }
  return out;
}

data::AttachedFile weather_file() {
  data::AttachedFile file{"seattle-weather", {"date", "precipitation", "temp_max", "wind", "weather"}, {}, 0};
  char date[16];
  for (const Day& d : weather_days()) {
    std::snprintf(date, sizeof date, "2012-%02d-%02d", d.month, d.day);
    file.rows.push_back({date, shown(d.precipitation), shown(d.temp_max), shown(d.wind), d.weather});
  }
  file.total_rows = static_cast<int64_t>(file.rows.size());
  return file;
}

TEST_F(ReportTest, AWeatherTableGetsOnlyItsOwnMeasuresAndWholeMonthsCompared) {
  std::vector<data::TypedTable> tables = data::attach_files(*database, "org", "c1", {weather_file()}, 1000);
  ASSERT_EQ(tables.size(), 1u);
  std::optional<agent::ReportDraft> draft = agent::build_report(*database, tables.front());
  ASSERT_TRUE(draft);
  const json& body = draft->body;

  // Every section is about a column the table has, and a level is averaged, never summed.
  const std::vector<std::string> own = {"precipitation", "temp_max", "wind", "weather", "Records"};
  for (const json& c : body["components"]) {
    std::string title = c.value("title", "");
    bool names_own = false;
    for (const std::string& name : own) names_own = names_own || title.find(name) != std::string::npos;
    EXPECT_TRUE(names_own) << title;
    EXPECT_EQ(title.find("Total temp_max"), std::string::npos) << title;
    EXPECT_EQ(title.find("Total wind"), std::string::npos) << title;
  }
  std::string all = body.dump();
  for (const char* foreign : {"revenue", "Revenue", "sales", "dependence", "deal", "customer"})
    EXPECT_EQ(all.find(foreign), std::string::npos) << foreign << " in " << all;

  // April against March: the two latest whole months; May has only begun.
  std::map<int, std::pair<double, int>> temp;  // month → sum, days
  for (const Day& d : weather_days()) {
    temp[d.month].first += d.temp_max;
    temp[d.month].second += 1;
  }
  double april = temp[4].first / temp[4].second;
  double march = temp[3].first / temp[3].second;
  double change = std::fabs((april - march) / march * 100);
  char pct[16];
  std::snprintf(pct, sizeof pct, "%.1f%%", change);
  bool compared = false;
  for (const json& insight : body["insights"]) {
    std::string text = insight.get<std::string>();
    EXPECT_EQ(text.find("May 2012, the latest"), std::string::npos) << text;
    if (text.rfind("Average temp_max in Apr 2012, the latest complete month, was " + shown(april), 0) == 0) {
      compared = true;
      EXPECT_NE(text.find(pct), std::string::npos) << text;
      EXPECT_NE(text.find("Mar 2012 (" + shown(march) + ")"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(compared) << body["insights"].dump();

  // The month table marks May as partial; the trend and the breakdown each have a chart.
  int charts = 0;
  bool partial = false;
  for (const json& c : body["components"]) {
    if (c["type"] == "chart") ++charts;
    if (c["type"] == "table" && c["title"] == "Average temp_max by month")
      partial = c["rows"].back()["Period"] == "May 2012 (partial)";
  }
  EXPECT_TRUE(partial) << all;
  EXPECT_GE(charts, 3);
}

TEST_F(ReportTest, AttachedTablesFollowTheirConversationAndSurviveTheStaleSweep) {
  data::AttachedFile file{"orders.csv", {"region", "amount"}, {{"North", "10"}, {"South", "5"}}, 2};
  std::string pending = data::pending_scope();
  ASSERT_EQ(data::attach_files(*database, "org", pending, {file}, 1000).size(), 1u);
  data::drop_stale_tables(*database, "org");
  ASSERT_EQ(data::attached_tables(*database, "org", pending).size(), 1u);
  EXPECT_TRUE(data::attached_tables(*database, "other-org", pending).empty());

  data::move_attached(*database, "org", pending, "conv1");
  EXPECT_TRUE(data::attached_tables(*database, "org", pending).empty());
  std::vector<data::TypedTable> held = data::attached_tables(*database, "org", "conv1");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].source.name, "orders.csv");
  EXPECT_EQ(held[0].row_count, 2);

  // The same name again replaces the file; a second name adds one.
  file.rows.push_back({"East", "1"});
  data::attach_files(*database, "org", "conv1", {file}, 2000);
  data::attach_files(*database, "org", "conv1", {{"b.csv", {"x"}, {{"1"}}, 1}}, 3000);
  held = data::attached_tables(*database, "org", "conv1");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].row_count, 3);

  data::drop_attached(*database, "org", "conv1");
  EXPECT_TRUE(data::attached_tables(*database, "org", "conv1").empty());
  db::Connection conn = database->acquire();
  db::Statement left(conn,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'at\\_%' ESCAPE '\\'");
  ASSERT_TRUE(left.step());
  EXPECT_EQ(left.integer(0), 0);
}

}  // namespace
}  // namespace velmora
