// The analyst's data room: the value recognisers, typed tables built from stored rows (and
// rebuilt when the rows change), the question reader over a fixture schema, and the queries it
// leads to, checked against a real SQLite database.
#include <gtest/gtest.h>

#include <filesystem>

#include "data/query_repo.h"
#include "data/question.h"
#include "data/typed_tables.h"
#include "data/values.h"
#include "db/documents_repo.h"
#include "support/test_server.h"

namespace velmora::data {
namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// Signs and symbols around the digits are read away: parentheses make the number negative, and a
// currency or percent sign is dropped without scaling, so 12% is 12 and not 0.12. Commas are
// removed wherever they stand, which turns 1.234,56 into 1.23456. Exponents and a leading decimal
// point are refused.
TEST(DataValues, NumbersReadLikeTheProfiles) {
  struct Case {
    const char* text;
    // Empty means the text must not be read as a number.
    std::optional<double> number;
  };
  const Case cases[] = {{"(1,234.50)", -1234.5},
                        {"$ 99", 99},
                        {"12%", 12},
                        {"1.234,56", 1.23456},
                        {"1e5", std::nullopt},
                        {"+5", 5},
                        {".5", std::nullopt},
                        {"-3", -3},
                        {"\xE2\x82\xAC"
                         "1,000",
                         1000},
                        {"", std::nullopt},
                        {"abc", std::nullopt},
                        {" 42 ", 42}};
  for (const Case& c : cases) {
    auto got = parse_number_value(c.text);
    // Both sides must agree on having a value before either is dereferenced below; ASSERT leaves
    // the test on a mismatch.
    ASSERT_EQ(got.has_value(), c.number.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.number) << c.text;
    }
  }
}

// Without a hint from the column, slash dates are month first: 03/01/2024 is 1 March, and
// 15/01/2024 is no date because there is no month 15. Impossible days such as 30 February are
// refused, and so is a bare year. A time after the date is dropped, but a malformed one such as
// T25 spoils the whole value.
TEST(DataValues, DatesReadInIsoAndSlashForms) {
  struct Case {
    const char* text;
    const char* iso;  // nullptr: no date
  };
  const Case cases[] = {{"2024-03-01", "2024-03-01"},
                        {"03/01/2024", "2024-03-01"},
                        {"2024/3/9", "2024-03-09"},
                        {"2024-03-01T10:30:00Z", "2024-03-01"},
                        {"2024-03-01 10:30", "2024-03-01"},
                        {"2024", nullptr},
                        {"-5", nullptr},
                        {"15/01/2024", nullptr},
                        {"2024-02-30", nullptr},
                        {"1/2/99", "1999-01-02"},
                        {"2024-03-01T25", nullptr},
                        {"hello-world", nullptr}};
  for (const Case& c : cases) {
    auto got = parse_date_value(c.text);
    ASSERT_EQ(got.has_value(), c.iso != nullptr) << c.text;
    if (got) {
      EXPECT_EQ(got->iso(), c.iso) << c.text;
    }
  }
  // Case does not matter for the words, while a plain 1 stays a number rather than a yes.
  EXPECT_TRUE(is_boolean_value("Yes"));
  EXPECT_FALSE(is_boolean_value("1"));
}

// A missing day is filled with the first of the month, so March 2024 is 2024-03-01, but a missing
// year is not filled and Mar 5 gives no date. Dots allow the day in front (15.01.2024). An unknown
// word such as hello or Paris makes the value no date, even when the rest would read.
TEST(DataValues, DatesReadAsPeopleWriteThem) {
  struct Case {
    const char* text;
    const char* iso;  // nullptr: no date
  };
  const Case cases[] = {{"2012/01/01", "2012-01-01"},
                        {"2001/01/01 16:46", "2001-01-01"},
                        {"Jan 1 2005", "2005-01-01"},
                        {"January 1, 2005", "2005-01-01"},
                        {"1 Jan 2005", "2005-01-01"},
                        {"Nov 20 2009", "2009-11-20"},
                        {"01-Jan-05", "2005-01-01"},
                        {"Mon, Mar 4 2024", "2024-03-04"},
                        {"March 2024", "2024-03-01"},
                        {"Sept 3rd 2021", "2021-09-03"},
                        {"01/15/2024", "2024-01-15"},
                        {"15.01.2024", "2024-01-15"},
                        {"Feb 30 2024", nullptr},
                        {"Mar 5", nullptr},
                        {"hello 2024", nullptr},
                        {"2008", nullptr},
                        // Exports write the zone or the half of the day after a space.
                        {"2023-03-28 17:46:00 +0000", "2023-03-28"},
                        {"2023-03-28 17:46 -04:00", "2023-03-28"},
                        {"2024-01-02 09:12 UTC", "2024-01-02"},
                        {"01/02/2024 10:30 PM", "2024-01-02"},
                        {"2023-03-28 17:46 Paris", nullptr}};
  for (const Case& c : cases) {
    auto got = parse_date_value(c.text);
    ASSERT_EQ(got.has_value(), c.iso != nullptr) << c.text;
    if (got) {
      EXPECT_EQ(got->iso(), c.iso) << c.text;
    }
  }
  // Day first only when the column proves it.
  std::vector<std::string_view> european = {"03/04/2024", "25/12/2024", "01/02/2024"};
  // The 25 in the second value cannot be a month, so it settles the order for the whole column,
  // including values that could be read either way.
  EXPECT_EQ(date_order_of(european), DateOrder::kDayFirst);
  // With that order passed in, 03/04/2024 is 3 April; read month first it would be 4 March.
  EXPECT_EQ(parse_date_value("03/04/2024", date_order_of(european))->iso(), "2024-04-03");
  std::vector<std::string_view> american = {"03/04/2024", "12/25/2024"};
  // Here the 25 stands in second place, which proves the opposite order.
  EXPECT_EQ(date_order_of(american), DateOrder::kMonthFirst);
}

// Decides whether summing a column makes sense. The unit alone is not enough: Amount and Unit
// Price both carry a dollar sign, yet adding up unit prices means nothing.
TEST(DataValues, OnlyAmountsAndQuantitiesAddUp) {
  struct Case {
    const char* name;
    const char* unit;
    bool additive;
  };
  const Case cases[] = {{"Amount", "$", true},      {"Qty", "", true},
                        {"DepDelay", "", true},     {"precipitation", "", true},
                        {"temp_max", "", false},    {"Unit Price", "$", false},
                        {"IMDB Rating", "", false}, {"Conversion", "%", false},
                        {"unemp", "", false},       {"Performance Score", "", false},
                        {"wind", "", false},        {"pop", "", false}};
  // The last two arguments are the same in each case, so only the name and the unit can make the
  // difference here.
  for (const Case& c : cases) EXPECT_EQ(is_additive_column(c.name, c.unit, 0, 100), c.additive) << c.name;
}

TEST(DataValues, KindNeedsNineInTen) {
  // Lets each check pass a braced list. The views point at string literals, which outlive the
  // call.
  auto kind = [](std::vector<std::string_view> values) { return infer_kind(values); };
  // Nine of ten values are numbers, just enough, so one stray text does not change the kind.
  EXPECT_EQ(kind({"1", "2", "3", "4", "5", "6", "7", "8", "9", "x"}), ColumnKind::kNumber);
  // Eight of ten falls short, and the column falls back to text.
  EXPECT_EQ(kind({"1", "2", "3", "4", "5", "6", "7", "8", "x", "y"}), ColumnKind::kText);
  EXPECT_EQ(kind({"2024-01-01", "2024-01-02"}), ColumnKind::kDate);
  EXPECT_EQ(kind({"yes", "no", "YES"}), ColumnKind::kBoolean);
  // Blank values are evidence for no kind, so a column with nothing else in it is text.
  EXPECT_EQ(kind({"", " "}), ColumnKind::kText);
}

TEST(DataValues, CalendarArithmetic) {
  // 2024 is a leap year, so the day after 29 February is 1 March.
  EXPECT_EQ(Day::from_serial(Day{2024, 2, 29}.serial() + 1).iso(), "2024-03-01");
  // There is no 31 February, so the day is cut back to the month's last one.
  EXPECT_EQ(add_months(Day{2024, 1, 31}, 1).iso(), "2024-02-29");
  EXPECT_EQ(weekday(Day{2024, 3, 4}), 0) << "a Monday";  // a Monday
  // Serials count days from 1 January 1970. The extra parentheses keep the macro from splitting
  // its arguments at the commas inside the braces.
  EXPECT_EQ((Day{1970, 1, 1}.serial()), 0);
}

// The parameter must stay an ordered_json: the plain json type sorts its keys, and the tests below
// find columns by the position in which their fields were written.
std::string row(const ordered& fields) { return fields.dump(); }

TEST(TypedRows, YearAndQuarterColumnsAreDates) {
  std::vector<std::string> raw;
  for (int q = 1; q <= 4; ++q) {
    raw.push_back(row({{"year", "1982.0"}, {"quarter", std::to_string(q) + ".0"}, {"realgdp", "5189.2"}}));
  }
  BuiltRows built = build_rows(raw);
  ASSERT_EQ(built.columns[0].kind, ColumnKind::kDate);
  // Rows count from zero, so row 2 holds the third quarter.
  EXPECT_EQ(built.rows[2][0].text, "1982-07-01");
  EXPECT_EQ(built.columns[0].last_date, "1982-10-01");
  EXPECT_EQ(built.columns[2].kind, ColumnKind::kNumber);
}

// A year column turns into dates when its values are whole years, and a month or quarter column
// beside it supplies the month: 2023 with March gives 2023-03-01, and 2019 with q4 gives
// 2019-10-01.
TEST(TypedRows, YearWithMonthByNameOrNumberIsADate) {
  struct Case {
    // The year-like column must come first, and each column needs as many values as the first,
    // because the rows below are built by its length.
    std::vector<std::pair<std::string, std::vector<std::string>>> columns;  // name, values
    std::vector<std::string> dates;  // the year column read as dates; empty: it stays a number
    // Whether the second column was used up as the month of the date; it stays false for Spring
    // and Autumn.
    bool month_is_part = false;
  };
  const std::vector<Case> cases = {
      {{{"Year", {"2023", "2023", "2024"}}, {"Month", {"Jan", "March", "Dec"}}},
       {"2023-01-01", "2023-03-01", "2024-12-01"},
       true},
      {{{"year", {"2023", "2024"}}, {"month", {"2", "11"}}}, {"2023-02-01", "2024-11-01"}, true},
      {{{"Fiscal Year", {"2019", "2019"}}, {"Qtr", {"Q2", "q4"}}}, {"2019-04-01", "2019-10-01"}, true},
      {{{"Year", {"2010", "2011"}}}, {"2010-01-01", "2011-01-01"}},
      // A month column that is no month leaves the year alone with the first of January.
      {{{"Year", {"2010", "2011"}}, {"Month", {"Spring", "Autumn"}}}, {"2010-01-01", "2011-01-01"}},
      // Not a year column: a number like 12.5 or a name other than year.
      {{{"Year", {"2010", "12.5"}}, {"Month", {"Jan", "Feb"}}}, {}},
      {{{"Season", {"2010", "2011"}}, {"Month", {"Jan", "Feb"}}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> raw;
    for (std::size_t r = 0; r < c.columns[0].second.size(); ++r) {
      // Ordered again, so that the year ends up as columns[0].
      nlohmann::ordered_json record;
      for (const auto& [name, values] : c.columns) record[name] = values[r];
      raw.push_back(record.dump());
    }
    BuiltRows built = build_rows(raw);
    if (c.dates.empty()) {
      // One value that is no year, such as 12.5, is enough in this two-row column to keep it from
      // becoming dates.
      EXPECT_NE(built.columns[0].kind, ColumnKind::kDate) << raw[0];
      continue;
    }
    ASSERT_EQ(built.columns[0].kind, ColumnKind::kDate) << raw[0];
    for (std::size_t r = 0; r < c.dates.size(); ++r) EXPECT_EQ(built.rows[r][0].text, c.dates[r]) << raw[r];
    // Cases with a lone year column have no second column to look at.
    if (c.columns.size() > 1) EXPECT_EQ(built.columns[1].period_part, c.month_is_part) << raw[0];
  }
}

// Four rows mixing date forms, a negative amount in parentheses and two blanks, to follow values
// from raw text to typed cells and column statistics.
TEST(TypedRows, TypesColumnsAndCountsWhatIsMissing) {
  std::vector<std::string> raw = {
      row({{"Order Date", "2024-03-01"},
           {"Region", "North"},
           {"Amount", "$1,200.00"},
           {"_rowIndex", 0},
           {"_totalRows", 4}}),
      row({{"Order Date", "03/02/2024"}, {"Region", "South"}, {"Amount", "(50)"}, {"_rowIndex", 1}, {"_totalRows", 4}}),
      row({{"Order Date", "2024-03-05"}, {"Region", "North"}, {"Amount", ""}, {"_rowIndex", 2}, {"_totalRows", 4}}),
      row({{"Order Date", "2024-03-09"}, {"Region", ""}, {"Amount", "$10"}, {"_rowIndex", 3}, {"_totalRows", 4}}),
  };
  BuiltRows built = build_rows(raw);
  ASSERT_EQ(built.columns.size(), 3u);  // bookkeeping members are no columns
  EXPECT_EQ(built.columns[0].name, "Order Date");
  EXPECT_EQ(built.columns[0].kind, ColumnKind::kDate);
  // Written as 03/02/2024 in the source. Cells hold the ISO form, so the date range below can
  // compare dates written differently.
  EXPECT_EQ(built.rows[1][0].text, "2024-03-02");
  EXPECT_EQ(built.columns[0].first_date, "2024-03-01");
  EXPECT_EQ(built.columns[0].last_date, "2024-03-09");
  EXPECT_EQ(built.columns[1].kind, ColumnKind::kText);
  // The blank region is counted as missing.
  EXPECT_EQ(built.columns[1].missing, 1);
  ASSERT_FALSE(built.columns[1].values.empty());
  // Values come with their counts, the most frequent first: North appears twice, South once.
  EXPECT_EQ(built.columns[1].values[0], (std::pair<std::string, int64_t>{"North", 2}));
  EXPECT_EQ(built.columns[2].kind, ColumnKind::kNumber);
  // A blank amount counts as missing and does not turn the column into text.
  EXPECT_EQ(built.columns[2].missing, 1);
  EXPECT_DOUBLE_EQ(built.rows[1][2].number, -50);
  // The unit belongs to the column: (50) has no dollar sign, but the other amounts do.
  EXPECT_EQ(built.columns[2].unit, "$");
  EXPECT_FALSE(built.truncated);
  // Agrees with the _totalRows that each row carries, and nothing was cut off.
  EXPECT_EQ(built.total_rows, 4);
}

// The second record carries headers and totals instead of cells. It must be recognised by its
// members, or it would become a row and add columns such as storedRows.
TEST(TypedRows, TheSummaryOfALongFileGivesItsCountsNotARow) {
  std::vector<std::string> raw = {
      row({{"a", "1"}, {"_rowIndex", 0}, {"_totalRows", 301}}),
      row({{"headers", {"a"}},
           {"totalRows", 301},
           {"storedRows", 300},
           {"truncated", true},
           {"note", "Truncated. Showing 300 of 301 rows."}}),
  };
  BuiltRows built = build_rows(raw);
  EXPECT_EQ(built.rows.size(), 1u);
  EXPECT_TRUE(built.truncated);
  // The size of the source file, not the number of records given here, which lets a reader say how
  // much is missing.
  EXPECT_EQ(built.total_rows, 301);
}

// The values 10 to 14 appear four times each, which puts the quartiles at 11 and 13. Three ranges
// of 2 beyond them set the bounds at 5 and 19, so 1000 alone lies outside.
TEST(TypedRows, OutliersLieBeyondThreeInterquartileRanges) {
  std::vector<std::string> raw;
  for (int i = 1; i <= 20; ++i) raw.push_back(row({{"v", std::to_string(10 + i % 5)}}));
  raw.push_back(row({{"v", "1000"}}));
  BuiltRows built = build_rows(raw);
  EXPECT_EQ(built.columns[0].outliers, 1);
}

// A database with the analyst's tables and a few stored rows per workspace.
class TypedTableTest : public ::testing::Test {
 protected:
  // Each test works on a database file in a directory of its own, so rows and typed tables do not
  // carry over.
  void SetUp() override {
    dir = testing::make_temp_dir("velmora-data");
    database = std::make_unique<db::Database>(dir + "/velmora.db");
  }
  void TearDown() override {
    // The database must be closed before its directory is removed, or the files would be deleted
    // while still open.
    database.reset();
    std::filesystem::remove_all(dir);
  }
  // Writes one imported row the way the data screen's records hold it, with the cells as a JSON
  // string in raw_data. The endpoint is the same for every row, so the integration and the
  // organisation alone tell sources apart.
  void store(const std::string& org, const std::string& integration, const ordered& fields) {
    database->write([&](db::Connection& conn) {
      // One tick per row serves as both its creation time and its id (d1001, d1002, …), so ids
      // stay unique and later rows are newer.
      int64_t at = ++clock;
      db::insert_document(conn, at, db::kIntegrationData, "d" + std::to_string(at),
                          {{"integration_id", integration},
                           {"endpoint_id", "csv_sales.csv"},
                           {"organisation_id", org},
                           {"raw_data", fields.dump()},
                           {"label", "Sales - Row"}},
                          "");
    });
  }
  // Names a stored source by hand. The key's form and the integration and endpoint pair must match
  // what store() writes and what stored_sources() returns, or no rows are found.
  SourceRef source(const std::string& integration) {
    return {"src:integration:" + integration, "Sales", {{integration, "csv_sales.csv"}}};
  }
  std::string dir;
  std::unique_ptr<db::Database> database;
  int64_t clock = 1000;
};

// Asking for a table builds it on the first call and compares it with the stored rows on later
// ones; the version tells a reused table from a rebuilt one.
TEST_F(TypedTableTest, IsBuiltOnceAndRebuiltWhenRowsArrive) {
  store("org1", "file_1", {{"Region", "North"}, {"Amount", "10"}});
  store("org1", "file_1", {{"Region", "South"}, {"Amount", "5"}});
  auto first = typed_table(*database, "org1", source("file_1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->row_count, 2);
  auto again = typed_table(*database, "org1", source("file_1"));
  // Nothing was stored in between, so the same build is returned.
  EXPECT_EQ(again->version, first->version);

  QueryPlan total;
  total.aggregate = Aggregate::kSum;
  // Plans refer to a column by its SQL name, not by the heading from the file.
  total.measure = first->columns[1].sql;
  auto before = run_query(*database, *first, total);
  ASSERT_TRUE(before) << before.error();
  EXPECT_DOUBLE_EQ(*before->value, 15);

  // This row makes the built table out of date; the typed_table call after it notices and
  // rebuilds.
  store("org1", "file_1", {{"Region", "North"}, {"Amount", "7"}});
  auto rebuilt = typed_table(*database, "org1", source("file_1"));
  // A reading of the old table is refused rather than answered from columns that changed under it.
  EXPECT_FALSE(run_query(*database, *first, total));
  ASSERT_TRUE(rebuilt);
  EXPECT_NE(rebuilt->version, first->version);
  EXPECT_EQ(rebuilt->row_count, 3);
  // The old plan still fits because the headings are unchanged: 10 + 5 + 7 = 22.
  EXPECT_DOUBLE_EQ(*run_query(*database, *rebuilt, total)->value, 22);
}

// Sources are found from the stored rows themselves, before a typed table exists. file_3 belongs
// to org2 and must not appear.
TEST_F(TypedTableTest, StoredSourcesListEachIntegrationOfTheWorkspace) {
  store("org1", "file_1", {{"Amount", "10"}});
  store("org1", "file_2", {{"Amount", "20"}});
  store("org2", "file_3", {{"Amount", "30"}});
  std::vector<SourceRef> sources = stored_sources(*database, "org1");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].key, "src:integration:file_1");
  ASSERT_EQ(sources[0].record_keys.size(), 1u);
  EXPECT_EQ(sources[0].record_keys[0].second, "csv_sales.csv");
  // A listed source can be handed straight to typed_table, which finds its rows through the record
  // keys.
  auto table = typed_table(*database, "org1", sources[1]);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->row_count, 1);
}

TEST_F(TypedTableTest, ATableIsDroppedOnlyWhenItsRowsAreGone) {
  store("org1", "file_1", {{"Amount", "10"}});
  store("org1", "file_2", {{"Amount", "20"}});
  auto kept = typed_table(*database, "org1", source("file_1"));
  auto gone = typed_table(*database, "org1", source("file_2"));
  ASSERT_TRUE(kept && gone);
  // Removes the rows behind the second table's back, leaving the typed table in place for the
  // clean-up to find.
  database->write([](db::Connection& conn) {
    conn.exec("DELETE FROM documents WHERE json_extract(data, '$.integration_id') = 'file_2'");
  });
  drop_stale_tables(*database, "org1");
  db::Connection conn = database->acquire();
  // group_concat folds the register into one value, so a single comparison shows both that file_1
  // was kept and that file_2 is gone.
  db::Statement st(conn, "SELECT group_concat(source_key) FROM data_tables WHERE organisation_id = 'org1'");
  st.step();
  EXPECT_EQ(st.text(0), "src:integration:file_1");
  // A source without rows yields no table at all rather than an empty one.
  EXPECT_FALSE(typed_table(*database, "org1", source("file_2")));
}

// Both workspaces use the same integration id, so only the organisation separates their rows.
// Mixing them would give 1010 instead of 10.
TEST_F(TypedTableTest, ReadsOnlyTheWorkspacesOwnRows) {
  store("org1", "file_1", {{"Amount", "10"}});
  store("org2", "file_1", {{"Amount", "1000"}});
  auto mine = typed_table(*database, "org1", source("file_1"));
  auto theirs = typed_table(*database, "org2", source("file_1"));
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(mine->table, theirs->table);
  QueryPlan total;
  total.aggregate = Aggregate::kSum;
  total.measure = mine->columns[0].sql;
  EXPECT_DOUBLE_EQ(*run_query(*database, *mine, total)->value, 10);
  // org3 has stored nothing, so knowing a source's key gets it no table.
  EXPECT_FALSE(typed_table(*database, "org3", source("file_1")));
}

// The region text contains a quote and a statement of its own. It has to survive storing, building
// the table and filtering as plain text.
TEST_F(TypedTableTest, AValueThatLooksLikeSqlIsOnlyEverAValue) {
  store("org1", "file_1", {{"Region", "x'); DROP TABLE documents; --"}, {"Amount", "3"}});
  store("org1", "file_1", {{"Region", "North"}, {"Amount", "4"}});
  auto table = typed_table(*database, "org1", source("file_1"));
  ASSERT_TRUE(table);
  QueryPlan plan;
  plan.aggregate = Aggregate::kSum;
  plan.measure = table->columns[1].sql;
  // The filter pairs a column's SQL name with the values it may take.
  plan.filters.push_back({table->columns[0].sql, {"x'); DROP TABLE documents; --"}});
  auto result = run_query(*database, *table, plan);
  ASSERT_TRUE(result) << result.error();
  // Just the row with exactly this text matches, so the sum is 3 and not 7.
  EXPECT_DOUBLE_EQ(*result->value, 3);
  // The statement holds a placeholder and none of the value's text, which shows that the value is
  // bound separately.
  EXPECT_NE(result->query.sql.find("?"), std::string::npos);
  EXPECT_EQ(result->query.sql.find("DROP"), std::string::npos);
}

// A fixture schema for the reader: sales orders with a date, region, customer, product and two
// measures, and a second table of support tickets.
TypedTable fixture_sales() {
  // Filled in by hand, as the reader needs a table's description and no database. The tests name
  // columns by position, c0 to c6, so inserting a column here would break their expectations.
  TypedTable t;
  t.organisation_id = "org";
  t.source = {"src:sales", "Sales orders", {}};
  t.table = "dt_sales";
  t.row_count = 200;
  t.total_rows = 200;
  auto column = [](std::string name, std::string sql, ColumnKind kind) {
    Column c;
    c.name = std::move(name);
    c.sql = std::move(sql);
    c.kind = kind;
    return c;
  };
  Column date = column("Order Date", "c0", ColumnKind::kDate);
  date.first_date = "2023-01-01";
  // Long before the December 2026 day most tests ask on, which makes this table historical:
  // relative dates count back from here.
  date.last_date = "2024-06-30";
  Column region = column("Region", "c1", ColumnKind::kText);
  // The counts add up to the 200 rows. New York is there as a value of two words.
  region.values = {{"North", 60}, {"South", 50}, {"East", 40}, {"West", 30}, {"New York", 20}};
  region.distinct = 5;
  Column customer = column("Customer", "c2", ColumnKind::kText);
  customer.values = {{"Acme", 30}, {"Globex", 20}, {"Initech", 10}};
  // Twelve customers exist but just three are listed, so the value list may be shorter than the
  // distinct count.
  customer.distinct = 12;
  Column product = column("Product", "c3", ColumnKind::kText);
  product.values = {{"Widget", 80}, {"Gadget", 70}};
  product.distinct = 2;
  Column amount = column("Amount", "c4", ColumnKind::kNumber);
  Column quantity = column("Quantity", "c5", ColumnKind::kNumber);
  Column id = column("Order ID", "c6", ColumnKind::kText);
  // As many ids as rows: each row is one order.
  id.distinct = 200;
  t.columns = {date, region, customer, product, amount, quantity, id};
  return t;
}

// A yes/no column named by an adverb: "work remotely" counts the rows where Remote is yes.
TEST(QuestionReader, AnAdverbNamesItsYesNoColumn) {
  TypedTable t;
  t.organisation_id = "org";
  // The question's "employees" matches the source's name, so it means the rows of this table
  // rather than one of its columns.
  t.source = {"src:staff", "employees", {}};
  t.table = "dt_staff";
  t.row_count = 120;
  t.total_rows = 120;
  Column dept;
  dept.name = "Department";
  dept.sql = "c0";
  dept.kind = ColumnKind::kText;
  dept.values = {{"Sales", 50}, {"Support", 40}, {"Finance", 30}};
  dept.distinct = 3;
  Column remote;
  remote.name = "Remote";
  remote.sql = "c1";
  remote.kind = ColumnKind::kBoolean;
  remote.values = {{"Yes", 70}, {"No", 50}};
  remote.distinct = 2;
  Column salary;
  salary.name = "Salary";
  salary.sql = "c2";
  salary.kind = ColumnKind::kNumber;
  t.columns = {dept, remote, salary};
  // "remotely" has to be traced back to the column Remote, although it is neither the heading nor
  // one of the column's values.
  Reading r = read_question("How many employees work remotely?", {t}, Day{2026, 12, 20});
  ASSERT_TRUE(r.understood);
  EXPECT_EQ(r.plan.aggregate, Aggregate::kCount);
  // No measure: rows are counted, and the yes/no column serves purely as a filter.
  EXPECT_TRUE(r.plan.measure.empty());
  ASSERT_EQ(r.plan.filters.size(), 1u);
  EXPECT_EQ(r.plan.filters[0].column, "c1");
}

TypedTable fixture_tickets() {
  TypedTable t;
  t.organisation_id = "org";
  t.source = {"src:tickets", "Support tickets", {}};
  t.table = "dt_tickets";
  t.row_count = 100;
  Column opened;
  opened.name = "Opened";
  opened.sql = "c0";
  opened.kind = ColumnKind::kDate;
  opened.first_date = "2026-10-01";
  // The day before the day the tests ask on, so this table counts as current and relative dates
  // follow the calendar instead of the data.
  opened.last_date = "2026-12-19";
  Column priority;
  priority.name = "Priority";
  priority.sql = "c1";
  priority.kind = ColumnKind::kText;
  priority.values = {{"High", 30}, {"Low", 70}};
  priority.distinct = 2;
  Column hours;
  hours.name = "Resolution Hours";
  hours.sql = "c2";
  hours.kind = ColumnKind::kNumber;
  t.columns = {opened, priority, hours};
  return t;
}

// Each question is read against both tables, so the reader must pick the right one as well as the
// right plan. The checks compare the whole plan, including the parts a question should leave
// unset.
TEST(QuestionReader, ReadsEachQuestionForm) {
  std::vector<TypedTable> tables = {fixture_sales(), fixture_tickets()};
  const Day today{2026, 12, 20};
  struct Case {
    const char* question;
    // Index into the tables above: 0 is sales, 1 is tickets.
    std::size_t table;
    Aggregate aggregate;
    const char* measure;
    const char* dimension;
    std::vector<std::string> filter;  // values of the one filter, if any
    const char* from;                 // range, or nullptr
    const char* to;
    // From here on the members have defaults, so a case lists only as many as it needs.
    Grain grain = Grain::kNone;
    int limit = 0;
    bool ascending = false;
    // Whether the plan must also hold a previous period to compare with.
    bool compare = false;
    bool share = false;
  };
  // The same words depend on the table: "last month" is June 2024 for the sales, whose data ends
  // then, and November 2026 for the tickets. A quarter without a year takes the newest year in the
  // data, so Q1 is January to March 2024. "Revenue" and "sales" lead to Amount, while "orders"
  // counts rows. "Which region has the highest" is a ranking cut to one row, and "bottom 2" turns
  // the order round.
  const Case cases[] = {
      {"What is the total revenue?", 0, Aggregate::kSum, "c4", "", {}, nullptr, nullptr},
      {"Average order amount", 0, Aggregate::kAverage, "c4", "", {}, nullptr, nullptr},
      {"How many orders did we have last month?", 0, Aggregate::kCount, "", "", {}, "2024-06-01", "2024-06-30"},
      {"How many distinct customers?", 0, Aggregate::kCountDistinct, "c2", "", {}, nullptr, nullptr},
      {"How many customers bought something in 2023",
       0,
       Aggregate::kCountDistinct,
       "c2",
       "",
       {},
       "2023-01-01",
       "2023-12-31"},
      {"Largest order amount", 0, Aggregate::kMax, "c4", "", {}, nullptr, nullptr},
      {"minimum quantity", 0, Aggregate::kMin, "c5", "", {}, nullptr, nullptr},
      {"Revenue by region", 0, Aggregate::kSum, "c4", "c1", {}, nullptr, nullptr},
      {"Top 3 customers by sales", 0, Aggregate::kSum, "c4", "c2", {}, nullptr, nullptr, Grain::kNone, 3},
      {"bottom 2 regions by quantity", 0, Aggregate::kSum, "c5", "c1", {}, nullptr, nullptr, Grain::kNone, 2, true},
      {"Which region has the highest revenue?", 0, Aggregate::kSum, "c4", "c1", {}, nullptr, nullptr, Grain::kNone, 1},
      {"Total sales in the North region", 0, Aggregate::kSum, "c4", "", {"North"}, nullptr, nullptr},
      {"revenue for Acme in March 2024", 0, Aggregate::kSum, "c4", "", {"Acme"}, "2024-03-01", "2024-03-31"},
      {"Sales in New York", 0, Aggregate::kSum, "c4", "", {"New York"}, nullptr, nullptr},
      {"Revenue in Q1 2024", 0, Aggregate::kSum, "c4", "", {}, "2024-01-01", "2024-03-31"},
      {"revenue in Q1", 0, Aggregate::kSum, "c4", "", {}, "2024-01-01", "2024-03-31"},
      {"Revenue between 2024-01-15 and 2024-02-10", 0, Aggregate::kSum, "c4", "", {}, "2024-01-15", "2024-02-10"},
      {"revenue between March and May 2024", 0, Aggregate::kSum, "c4", "", {}, "2024-03-01", "2024-05-31"},
      {"Revenue this year", 0, Aggregate::kSum, "c4", "", {}, "2024-01-01", "2024-12-31"},
      {"Monthly revenue trend", 0, Aggregate::kSum, "c4", "", {}, nullptr, nullptr, Grain::kMonth},
      {"orders by week in May 2024", 0, Aggregate::kCount, "", "", {}, "2024-05-01", "2024-05-31", Grain::kWeek},
      {"quarterly quantity", 0, Aggregate::kSum, "c5", "", {}, nullptr, nullptr, Grain::kQuarter},
      {"How did revenue change compared to the previous month?",
       0,
       Aggregate::kSum,
       "c4",
       "",
       {},
       "2024-06-01",
       "2024-06-30",
       Grain::kNone,
       0,
       false,
       true},
      {"Share of revenue by region",
       0,
       Aggregate::kSum,
       "c4",
       "c1",
       {},
       nullptr,
       nullptr,
       Grain::kNone,
       0,
       false,
       false,
       true},
      {"What percentage of sales comes from North?",
       0,
       Aggregate::kSum,
       "c4",
       "",
       {"North"},
       nullptr,
       nullptr,
       Grain::kNone,
       0,
       false,
       false,
       true},
      {"Average resolution time for high priority tickets",
       1,
       Aggregate::kAverage,
       "c2",
       "",
       {"High"},
       nullptr,
       nullptr},
      {"tickets by priority", 1, Aggregate::kCount, "", "c1", {}, nullptr, nullptr},
      {"How many tickets last month", 1, Aggregate::kCount, "", "", {}, "2026-11-01", "2026-11-30"},
      {"Sales in North and South", 0, Aggregate::kSum, "c4", "", {"North", "South"}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Adds the question to any failure below, since all cases share the same checks.
    SCOPED_TRACE(c.question);
    Reading r = read_question(c.question, tables, today);
    ASSERT_TRUE(r.understood);
    EXPECT_EQ(r.table, c.table);
    // Comparing names instead of enum values makes a failure print a readable word.
    EXPECT_EQ(aggregate_name(r.plan.aggregate), std::string(aggregate_name(c.aggregate)));
    EXPECT_EQ(r.plan.measure, c.measure);
    EXPECT_EQ(r.plan.dimension, c.dimension);
    if (c.filter.empty()) {
      EXPECT_TRUE(r.plan.filters.empty());
    } else {
      ASSERT_EQ(r.plan.filters.size(), 1u);
      // Two values of one column share one filter: North and South widen the match instead of
      // excluding each other.
      EXPECT_EQ(r.plan.filters[0].values, c.filter);
    }
    if (c.from) {
      ASSERT_TRUE(r.plan.range);
      EXPECT_EQ(r.plan.range->from.iso(), c.from);
      EXPECT_EQ(r.plan.range->to.iso(), c.to);
    } else {
      // A question without a date must leave the range unset rather than fall back to the data's
      // full span.
      EXPECT_FALSE(r.plan.range);
    }
    EXPECT_EQ(grain_name(r.plan.grain), std::string(grain_name(c.grain)));
    EXPECT_EQ(r.plan.limit, c.limit);
    EXPECT_EQ(r.plan.ascending, c.ascending);
    EXPECT_EQ(r.plan.previous.has_value(), c.compare);
    EXPECT_EQ(r.plan.share, c.share);
  }
}

// When relative dates are moved back to where the data ends, the reading has to say so, naming
// both the newest day and the period it chose.
TEST(QuestionReader, SaysHowItReadHistoricalDates) {
  Reading r = read_question("orders last month", {fixture_sales()}, Day{2026, 12, 20});
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("30 Jun 2024"), std::string::npos);
  EXPECT_NE(r.notes[0].find("June 2024"), std::string::npos);
  // Recent data: relative to today, without a note.
  Reading recent = read_question("tickets last month", {fixture_tickets()}, Day{2026, 12, 20});
  EXPECT_TRUE(recent.notes.empty());
  EXPECT_EQ(recent.plan.range->from.iso(), "2026-11-01");
}

// Relative ranges count whole days up to yesterday ("last 7 days" asked on 20 Dec is 13–19 Dec:
// seven days, the latest one the 19th), across month, leap-day and year edges.
TEST(QuestionReader, RelativeRangesCountWholeDaysUpToYesterday) {
  // Calls the date reader directly, with no table, so the given day is the sole anchor.
  struct Case {
    const char* text;
    Day today;
    const char* from;
    const char* to;
  };
  // Days are counted one by one, so the last 30 days on 1 March 2024 are 31 January plus the 29
  // days of February. Months are whole calendar months: three of them on 1 January 2026 are
  // October to December 2025. A month without a year is the latest one already begun, so "since
  // November" in January means last year's. A range that would end before it starts, such as "year
  // to date" on 1 January, shrinks to its first day.
  const Case cases[] = {
      {"last 7 days", {2026, 12, 20}, "2026-12-13", "2026-12-19"},
      {"last 7 days", {2027, 1, 3}, "2026-12-27", "2027-01-02"},
      {"past 7 days", {2026, 3, 3}, "2026-02-24", "2026-03-02"},
      {"last 30 days", {2024, 3, 1}, "2024-01-31", "2024-02-29"},
      {"last 1 day", {2026, 1, 1}, "2025-12-31", "2025-12-31"},
      {"last two weeks", {2026, 12, 20}, "2026-12-06", "2026-12-19"},
      {"last 3 months", {2026, 1, 1}, "2025-10-01", "2025-12-31"},
      {"since 2026-12-01", {2026, 12, 20}, "2026-12-01", "2026-12-19"},
      {"since March", {2026, 12, 20}, "2026-03-01", "2026-12-19"},
      {"since November", {2026, 1, 10}, "2025-11-01", "2026-01-09"},
      {"since 2025-12-31", {2026, 1, 2}, "2025-12-31", "2026-01-01"},
      {"since 2026-12-20", {2026, 12, 20}, "2026-12-20", "2026-12-20"},
      {"year to date", {2026, 12, 20}, "2026-01-01", "2026-12-19"},
      {"year to date", {2026, 3, 1}, "2026-01-01", "2026-02-28"},
      {"ytd", {2026, 1, 2}, "2026-01-01", "2026-01-01"},
      {"year to date", {2026, 1, 1}, "2026-01-01", "2026-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + c.today.iso());
    std::optional<DateRange> r = read_date_range(c.text, c.today);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->from.iso(), c.from);
    EXPECT_EQ(r->to.iso(), c.to);
  }
}

// Historical data: the same words count up to the data's newest day, which is then included.
TEST(QuestionReader, RelativeRangesOfHistoricalDataEndOnItsNewestDay) {
  TypedTable year_end = fixture_sales();
  // The same table cut off at the end of 2023, to show that the range follows the data and not a
  // fixed date.
  year_end.columns[0].last_date = "2023-12-31";
  struct Case {
    const char* question;
    // Refers to the local tables, which must be declared before the cases and outlive them.
    const TypedTable& table;
    const char* from;
    const char* to;
  };
  const TypedTable sales = fixture_sales();  // newest order 30 Jun 2024
  // The newest day is included here, so seven days up to 30 June begin on the 24th. "Year to date"
  // starts on 1 January of the data's last year, not of the year in which the question is asked.
  const Case cases[] = {
      {"revenue in the last 7 days", sales, "2024-06-24", "2024-06-30"},
      {"revenue since May", sales, "2024-05-01", "2024-06-30"},
      {"revenue year to date", sales, "2024-01-01", "2024-06-30"},
      {"revenue in the last 7 days", year_end, "2023-12-25", "2023-12-31"},
      {"revenue in the last 2 months", year_end, "2023-11-01", "2023-12-31"},
      {"revenue year to date", year_end, "2023-01-01", "2023-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.question) + " up to " + c.table.columns[0].last_date);
    Reading r = read_question(c.question, {c.table}, Day{2026, 12, 20});
    ASSERT_TRUE(r.understood);
    ASSERT_TRUE(r.plan.range);
    EXPECT_EQ(r.plan.range->from.iso(), c.from);
    EXPECT_EQ(r.plan.range->to.iso(), c.to);
    EXPECT_EQ(r.notes.size(), 1u) << "the reading of a relative date in historical data is said";
  }
}

// A follow-up keeps what it does not mention. The earlier plan is passed in with the key of its
// source, and the new words replace or add just the parts they name.
TEST(QuestionReader, FollowUpsBuildOnThePreviousReading) {
  std::vector<TypedTable> tables = {fixture_sales(), fixture_tickets()};
  Reading first = read_question("total revenue in 2023", tables, Day{2026, 12, 20});
  PreviousReading previous{tables[0].source.key, first.plan};
  // Names neither a measure nor a date, so the amount and the year 2023 must come from the first
  // reading.
  Reading by_region = read_question("and by region?", tables, Day{2026, 12, 20}, previous);
  ASSERT_TRUE(by_region.follow_up);
  EXPECT_EQ(by_region.plan.measure, "c4");
  EXPECT_EQ(by_region.plan.dimension, "c1");
  EXPECT_EQ(by_region.plan.range->from.iso(), "2023-01-01");
  // Built on the second reading, not the first: the region grouping stays while the new year
  // replaces 2023.
  Reading last_year = read_question("what about 2024?", tables, Day{2026, 12, 20},
                                    PreviousReading{tables[0].source.key, by_region.plan});
  EXPECT_EQ(last_year.plan.dimension, "c1");
  EXPECT_EQ(last_year.plan.range->from.iso(), "2024-01-01");
}

TEST(QuestionReader, UnreadableQuestionsGetSuggestionsFromRealColumns) {
  std::vector<TypedTable> tables = {fixture_sales()};
  // No word here leads to a table or column, so the reader must admit it instead of guessing a
  // plan.
  EXPECT_FALSE(read_question("what is the meaning of life", tables, Day{2026, 12, 20}).understood);
  std::vector<std::string> suggestions = suggested_questions(tables);
  ASSERT_GE(suggestions.size(), 2u);
  // The first suggestion combines a measure with a grouping, both taken from the fixture's own
  // headings.
  EXPECT_NE(suggestions[0].find("Amount"), std::string::npos);
  EXPECT_NE(suggestions[0].find("Region"), std::string::npos);
}

// Hyphens and slashes inside a date are kept, while the comma, the full stop and the question mark
// at a word's end go, and letters become lower case.
TEST(QuestionReader, TokensKeepDatesAndDropPunctuation) {
  EXPECT_EQ(question_tokens("Revenue, 2024-03-01 vs. 3/1/2024?"),
            (std::vector<std::string>{"revenue", "2024-03-01", "vs", "3/1/2024"}));
  // The ending decides: -ies becomes -y and a plain -s is dropped, but the s of status belongs to
  // the word and stays.
  EXPECT_EQ(singular("categories"), "category");
  EXPECT_EQ(singular("sales"), "sale");
  EXPECT_EQ(singular("status"), "status");
}

}  // namespace
}  // namespace velmora::data
