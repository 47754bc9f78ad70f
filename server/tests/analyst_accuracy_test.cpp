// Accuracy of the analyst: three generated datasets with known figures (sales orders, support
// tickets, monthly finance) stored as an import stores them, and a table of questions whose
// expected figure the test computes itself from the generated rows. Each answer must carry its
// figure; the suite prints how many do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "agent/analyst.h"
#include "agent/report.h"
#include "db/documents_repo.h"
#include "support/test_server.h"

namespace velmora::agent {
namespace {

using ordered = nlohmann::ordered_json;

// The figure as an answer writes it, computed here without the agent's own formatter.
std::string expected_number(double value, const std::string& unit = "") {
  // Rounds to hundredths before anything else is taken from the value, so the sign, the whole part
  // and the cents all come from the same rounded figure. A value such as -0.001 rounds to negative
  // zero, which is not below 0, so it is written "0" and not "-0".
  double rounded = std::round(value * 100) / 100;
  bool negative = rounded < 0;
  double magnitude = std::fabs(rounded);
  // The small addition before floor() keeps a whole number that is stored a hair too low, such as
  // 2.9999999999, from losing one. The cents are then rounded from what is left, so 1234.5 splits
  // into 1234 and 50.
  auto whole = static_cast<long long>(std::floor(magnitude + 1e-9));
  int cents = static_cast<int>(std::llround((magnitude - static_cast<double>(whole)) * 100));
  // Carries cents that round up to a full hundred into the whole part. The two-digit fraction
  // below relies on a value from 0 to 99.
  if (cents == 100) {
    ++whole;
    cents = 0;
  }
  std::string digits = std::to_string(whole);
  std::string grouped;
  // Puts a comma wherever the number of digits still to come is a multiple of three, except before
  // the first digit. For 1234567 that is at i = 1 (six left) and i = 4 (three left), giving
  // 1,234,567.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  // Whole figures get no fraction at all, money included: 1500 with "$" is written "$1,500". This
  // differs from money() below, which writes "$1,500.00" into the stored cells.
  if (cents != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%02d", cents);
    grouped += fraction;
    // Money keeps both decimals; other figures drop a trailing zero.
    bool money = !unit.empty() && unit != "%";
    // One trailing zero can be left at this point, since cents of 0 were skipped above. Without a
    // unit 12.50 becomes "12.5", with "$" it stays "$12.50", and 12.05 is untouched because it
    // ends in 5.
    if (!money && grouped.back() == '0') grouped.pop_back();
  }
  // The percent sign follows the number while other units come before it, with the minus sign
  // ahead of both: "-3.5%" but "-$3.50".
  if (unit == "%") return (negative ? "-" : "") + grouped + "%";
  return (negative ? "-" : "") + unit + grouped;
}

// Shares and changes are expected with exactly one decimal, kept even when it is zero: 25 gives
// "25.0%" and 12.34 gives "12.3%". This is a different shape from expected_number() with "%",
// which drops a zero fraction, so the two cannot be swapped.
std::string expected_percent(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", value);
  return buffer;
}

// One generated order with its values still typed. The stored row carries the same order as text
// cells, while the expected figures are computed from this struct, so neither side depends on how
// the other reads dates or money.
struct Sale {
  std::string date;  // ISO
  std::string region, customer, product;
  int quantity;
  double amount;
};
// One generated support ticket. The opening day is kept without the time of day that the stored
// cell adds, which lets it be compared directly with ISO day strings.
struct Ticket {
  std::string opened;
  std::string priority, channel, agent, status;
  double hours;
  int satisfaction;  // 0: not given
};
// The figures of one department for one month. The month is held as the ISO date of its first day,
// so day ranges such as 2024-10-01 to 2024-12-31 select whole months.
struct Ledger {
  std::string month;
  std::string department;
  double revenue, expenses;
};

// The zero padding matters: between() compares these strings as text, and text order equals date
// order only while the year, month and day keep fixed widths.
std::string iso(int y, int m, int d) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
  return buffer;
}

// Writes an amount as an export cell does, with sign, grouping and both decimals: 1234.5 becomes
// "$1,234.50". The callers pass amounts above zero, because the grouping counts each character
// before the point as a digit.
std::string money(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string digits = buffer;
  std::size_t point = digits.find('.');
  std::string out;
  for (std::size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return "$" + out + digits.substr(point);
}

// GoogleTest runs the static set-up once before the first test of a suite and the tear-down once
// after the last, so the tests share one database and must not change the rows the others count
// on. The fixtures further down derive from this class, reuse its directory, database, store() and
// tear-down, and hide the set-up with their own. Suites run one after another, so the shared
// pointers serve one suite at a time.
class AnalystAccuracy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(testing::make_temp_dir("velmora-accuracy"));
    database = new db::Database(*dir + "/velmora.db");

    // The fixed seed gives the same rows on each run, since the standard defines the output of
    // mt19937 exactly. Values are reduced with % instead of a standard distribution, whose results
    // may differ between libraries. Adding, removing or moving a draw changes all data generated
    // after it.
    std::mt19937 random(20240630);
    // Uses one draw per call. The list must not be empty, as the draw is taken modulo its size.
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const std::vector<std::string> regions = {"North", "South", "East", "West"};
    const std::vector<std::string> customers = {"Acme", "Globex", "Initech", "Umbrella", "Hooli", "Stark"};
    const std::map<std::string, double> prices = {{"Widget", 12.5}, {"Gadget", 40.0}, {"Gizmo", 7.25}};
    std::vector<std::string> products;
    // A std::map is walked in key order, so the products are listed as Gadget, Gizmo, Widget,
    // whatever order the prices are written in. The draws below index into this order.
    for (const auto& [name, price] : prices) products.push_back(name);
    std::vector<ordered> rows;
    for (int i = 0; i < 240; ++i) {
      // 2024 is a leap year, so its first six months have 31+29+31+30+31+30 = 182 days, and the
      // offsets 0 to 181 reach from January 1 to June 30.
      int serial_day = static_cast<int>(random() % 182);  // 2024-01-01 … 2024-06-30
      data::Day day = data::Day::from_serial(data::Day{2024, 1, 1}.serial() + serial_day);
      // Braced initialisers are evaluated left to right, so the draws for region, customer,
      // product and quantity come in a fixed order; plain function arguments would not promise
      // that. The amount stays 0 until the product and quantity are known, and the quantity runs
      // from 1 to 20.
      Sale s{day.iso(), pick(regions), pick(customers), pick(products), static_cast<int>(random() % 20) + 1, 0};
      // The prices are multiples of a quarter, which a double holds exactly, so the amounts and
      // their sums carry no rounding error. Eight Gadgets at 40 give 320, and the order in which
      // rows are added cannot change a total.
      s.amount = s.quantity * prices.at(s.product);
      sales->push_back(s);
      // Dates in two written forms, amounts with a currency sign and grouping.
      std::string written =
          i % 3 == 0 ? std::to_string(day.month) + "/" + std::to_string(day.day) + "/" + std::to_string(day.year)
                     : day.iso();
      // Cells are stored as text, as a CSV import would have them, so the reader has to work out
      // the types itself. An order of eight Gadgets has the Quantity "8" and the Amount "$320.00".
      // The ordered JSON type keeps the columns in the order written here, where the default type
      // would sort them by name.
      rows.push_back({{"Order ID", "SO-" + std::to_string(1000 + i)},
                      {"Order Date", written},
                      {"Region", s.region},
                      {"Customer", s.customer},
                      {"Product", s.product},
                      {"Quantity", std::to_string(s.quantity)},
                      {"Amount", money(s.amount)}});
    }
    // The integration and endpoint names must match those in sources(), since that pair is what
    // ties a data source to its stored rows.
    store("file_sales", "csv_sales_orders.csv", rows);
    // The same vector collects the rows of the next table, so it has to be emptied or the orders
    // would be stored again among the tickets.
    rows.clear();
    const std::vector<std::string> priorities = {"Low", "Medium", "High", "Urgent"};
    const std::vector<std::string> channels = {"Email", "Phone", "Chat"};
    const std::vector<std::string> agents = {"Ana", "Ben", "Cy"};
    for (int i = 0; i < 150; ++i) {
      // July, August and September have 31+31+30 = 92 days, so the offsets 0 to 91 end on
      // September 30. That makes September the newest month of this table and the third quarter
      // its newest quarter.
      data::Day day = data::Day::from_serial(data::Day{2024, 7, 1}.serial() + static_cast<int>(random() % 92));
      // About one ticket in three is open, the hours run from 1.0 to 70.9 in steps of a tenth, and
      // the satisfaction runs from 0 to 5, with 0 for a missing rating. The braces again fix the
      // order of the draws.
      Ticket t{day.iso(),
               pick(priorities),
               pick(channels),
               pick(agents),
               random() % 3 == 0 ? "Open" : "Closed",
               static_cast<double>(random() % 700) / 10.0 + 1,
               static_cast<int>(random() % 6)};
      tickets->push_back(t);
      // A missing rating is stored as an empty cell and not as "0", so the reader must leave it
      // out of an average. The opening time is a full ISO timestamp, which tests that the day is
      // still found inside it.
      rows.push_back({{"Ticket", "T-" + std::to_string(i)},
                      {"Opened", t.opened + "T09:00:00Z"},
                      {"Priority", t.priority},
                      {"Channel", t.channel},
                      {"Agent", t.agent},
                      {"Status", t.status},
                      {"Resolution Hours", expected_number(t.hours)},
                      {"Satisfaction", t.satisfaction == 0 ? "" : std::to_string(t.satisfaction)}});
    }
    store("file_tickets", "csv_support_tickets.csv", rows);
    rows.clear();
    // Two rows per month, one for each department, over 24 months from January 2023 to December
    // 2024, which makes 48 rows.
    for (int m = 0; m < 24; ++m) {
      for (const char* department : {"Retail", "Wholesale"}) {
        // Integer division gives the year and the remainder gives the month: m = 13 is 2023 + 1
        // and 1 + 1, so 2024-02-01.
        Ledger l{iso(2023 + m / 12, m % 12 + 1, 1), department, 0, 0};
        // Dividing by 100 gives amounts in whole cents, from 20000.00 to 29999.99, so the text
        // written by money() loses nothing. Expenses are built the same way, from 12000.00 to
        // 17999.99.
        l.revenue = 20000 + static_cast<double>(random() % 1000000) / 100.0;
        l.expenses = 12000 + static_cast<double>(random() % 600000) / 100.0;
        finance->push_back(l);
        rows.push_back({{"Month", l.month},
                        {"Department", l.department},
                        {"Revenue", money(l.revenue)},
                        {"Expenses", money(l.expenses)}});
      }
    }
    store("file_finance", "csv_monthly_finance.csv", rows);
  }

  // The database object goes before its directory, because its file lives in there, and the path
  // string goes last because remove_all() still needs it. The derived fixtures inherit this step,
  // so it frees just what each set-up allocates; the row vectors stay for the life of the process.
  static void TearDownTestSuite() {
    delete database;
    std::filesystem::remove_all(*dir);
    delete dir;
  }

  // Stores the rows of one table inside a single write call, one document per row. The document id
  // is the integration name with the row index, such as "file_sales0", so tables with different
  // integration names do not collide. The derived fixtures call it too, which puts their rows
  // under the same organisation, "org", that ask() queries.
  static void store(const std::string& integration, const std::string& endpoint, const std::vector<ordered>& rows) {
    database->write([&](db::Connection& conn) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // Works on a copy, so the two bookkeeping fields go into the stored document and the
        // caller's rows keep only their real columns.
        ordered raw = rows[i];
        raw["_rowIndex"] = i;
        raw["_totalRows"] = rows.size();
        // The row itself is stored as a JSON string inside raw_data, not as a nested object, and
        // the numeric argument rises with the row index.
        db::insert_document(conn, static_cast<int64_t>(1000 + i), db::kIntegrationData, integration + std::to_string(i),
                            {{"integration_id", integration},
                             {"endpoint_id", endpoint},
                             {"organisation_id", "org"},
                             {"raw_data", raw.dump()}},
                            "");
      }
    });
  }

  // Describes the stored tables the way the analyst receives them. The record_keys pair must
  // repeat the integration and endpoint given to store(), or the source would point at no rows.
  // The record count is a nominal 1 and not the real number of rows.
  static std::vector<DataSource> sources() {
    auto source = [](std::string id, std::string name, std::string endpoint) {
      DataSource s;
      // The id is used three times below, so it is copied, while the name and the endpoint are
      // used once and can be moved.
      s.id = "src:integration:" + id;
      s.name = std::move(name);
      s.category = "file";
      s.format = "CSV";
      s.status = "ready";
      s.record_count = 1;
      s.integration_id = id;
      s.record_keys = {{id, std::move(endpoint)}};
      return s;
    };
    return {source("file_sales", "Sales orders", "csv_sales_orders.csv"),
            source("file_tickets", "Support tickets", "csv_support_tickets.csv"),
            source("file_finance", "Monthly finance", "csv_monthly_finance.csv")};
  }

  // Runs one question through a fresh Analyst and returns the text of its answer. An earlier
  // reading can be passed in to make the question a follow-up, and the new one can be taken out
  // through memory, which may be null when the caller has no use for it.
  static std::string ask(const std::string& question, std::optional<data::PreviousReading> previous = std::nullopt,
                         nlohmann::json* memory = nullptr) {
    // The current date is set to December 2026, long after the last generated row. Questions such
    // as "last month" still expect June 2024 for orders and September 2024 for tickets, so a
    // relative period has to be counted from the newest data and not from this date.
    AnalystSetting setting{database, "org", data::Day{2026, 12, 20}, std::move(previous)};
    Analyst analyst(setting, sources(), question);
    std::vector<Finding> findings;
    // The four stages work on the same Analyst and must run in this order. An initialiser list is
    // evaluated left to right, which guarantees it. The findings are joined in that order too,
    // because the answer is composed from all of them.
    for (ToolRun run : {analyst.find_source(), analyst.read_columns(), analyst.run_query(), analyst.check_result()}) {
      findings.insert(findings.end(), run.findings.begin(), run.findings.end());
    }
    if (memory) *memory = analyst.memory();
    return analyst.answer(findings).text;
  }

  static std::string* dir;
  static db::Database* database;
  static std::vector<Sale>* sales;
  static std::vector<Ticket>* tickets;
  static std::vector<Ledger>* finance;
};

// Static members need a definition outside the class. The directory and the database stay null
// until a set-up fills them, while the row vectors exist from program start, so the set-up can
// append to them straight away.
std::string* AnalystAccuracy::dir = nullptr;
db::Database* AnalystAccuracy::database = nullptr;
std::vector<Sale>* AnalystAccuracy::sales = new std::vector<Sale>();
std::vector<Ticket>* AnalystAccuracy::tickets = new std::vector<Ticket>();
std::vector<Ledger>* AnalystAccuracy::finance = new std::vector<Ledger>();

// Sums, averages and rankings over the generated rows.
template <typename Row>
struct Over {
  // Held by reference, so the vector must outlive this object and the ones where() makes from it.
  // The tests pass vectors that live as long as the program.
  const std::vector<Row>& rows;
  // Accepts each row until where() narrows it, which lets Over<Sale>{rows} stand for the whole
  // table.
  std::function<bool(const Row&)> keep = [](const Row&) { return true; };

  // Returns a narrower view and leaves this one unchanged, so one base view can serve many cases.
  // The earlier condition is copied into the new one, not reached through this object, which may
  // be a temporary in a chain such as s.where(a).where(b).
  Over where(std::function<bool(const Row&)> more) const {
    auto before = keep;
    return {rows, [before, more](const Row& r) { return before(r) && more(r); }};
  }
  // Adds f over the rows that pass the filter and gives 0 when none does.
  double sum(const std::function<double(const Row&)>& f) const {
    double s = 0;
    for (const Row& r : rows) s += keep(r) ? f(r) : 0;
    return s;
  }
  // Counts by adding 1.0 per kept row, so the result is a double that expected_number() and the
  // divisions below can take as it is.
  double count() const {
    return sum([](const Row&) { return 1.0; });
  }
  // The filter must keep at least one row, because an empty selection divides 0 by 0 and gives a
  // figure that is not a number.
  double average(const std::function<double(const Row&)>& f) const { return sum(f) / count(); }
  double max(const std::function<double(const Row&)>& f) const {
    // Starts below any figure the tables hold, so the first kept row replaces it. With no kept row
    // this start value is returned, as is its positive twin in min().
    double m = -1e300;
    for (const Row& r : rows) m = keep(r) ? std::max(m, f(r)) : m;
    return m;
  }
  double min(const std::function<double(const Row&)>& f) const {
    double m = 1e300;
    for (const Row& r : rows) m = keep(r) ? std::min(m, f(r)) : m;
    return m;
  }
  // The group with the largest (or smallest) figure, and that figure.
  std::pair<std::string, double> best(const std::function<std::string(const Row&)>& key,
                                      const std::function<double(const Row&)>& f, bool lowest = false,
                                      bool average_of = false) const {
    // Holds a running total and a row count per label, which gives both the sum and the average at
    // the end. The map is ordered by label, and that decides ties below.
    std::map<std::string, std::pair<double, double>> groups;
    for (const Row& r : rows) {
      if (!keep(r)) continue;
      // A label seen for the first time gets a pair of zeros from operator[], so no separate
      // insert is needed.
      auto& g = groups[key(r)];
      g.first += f(r);
      g.second += 1;
    }
    // The start value is worse than any real figure in either direction, so the first group is
    // taken. Without any kept row the result is an empty label with this value.
    std::pair<std::string, double> out{"", lowest ? 1e300 : -1e300};
    for (const auto& [k, v] : groups) {
      // A group with amounts 10 and 30 is ranked by 40 as a total and by 20 as an average, so the
      // flag can change which group wins.
      double figure = average_of ? v.first / v.second : v.first;
      // The comparison is strict, so of equal groups the first label in alphabetical order stays.
      // With East and West both at 500, the result is East.
      if (lowest ? figure < out.second : figure > out.second) out = {k, figure};
    }
    return out;
  }
};

// Both ends are included. The cut to ten characters drops a time of day, without which
// "2024-06-30T09:00:00Z" would sort after "2024-06-30" and fall out of its own last day. The
// bounds must be padded ISO dates too.
bool between(const std::string& date, const std::string& from, const std::string& to) {
  return date.substr(0, 10) >= from && date.substr(0, 10) <= to;
}

// The figures are worked out first, from the typed rows, and then paired with questions. The
// answers come from the stored text cells, so a match means that source choice, column reading,
// query and formatting agreed with a separate calculation.
TEST_F(AnalystAccuracy, AnswersCarryTheRightFigures) {
  Over<Sale> s{*sales};
  Over<Ticket> t{*tickets};
  Over<Ledger> f{*finance};
  auto amount = [](const Sale& r) { return r.amount; };
  auto quantity = [](const Sale& r) { return static_cast<double>(r.quantity); };
  // With this as the value, best() adds 1 per row and so ranks the groups by their number of rows.
  // It takes a generic argument, so it fits the other row types as well.
  auto one = [](const auto&) { return 1.0; };
  auto hours = [](const Ticket& r) { return r.hours; };
  auto revenue = [](const Ledger& r) { return r.revenue; };
  auto expenses = [](const Ledger& r) { return r.expenses; };
  // Makes a date filter for orders. The two bounds are captured as pointers, which is fine for
  // string literals because they live as long as the program. The two helpers after it do the same
  // for tickets and ledger rows.
  auto in = [](const char* from, const char* to) { return [=](const Sale& r) { return between(r.date, from, to); }; };
  auto tin = [](const char* from, const char* to) {
    return [=](const Ticket& r) { return between(r.opened, from, to); };
  };
  auto fin = [](const char* from, const char* to) {
    return [=](const Ledger& r) { return between(r.month, from, to); };
  };
  auto region = [](const Sale& r) { return r.region; };
  auto customer = [](const Sale& r) { return r.customer; };
  auto product = [](const Sale& r) { return r.product; };
  // Takes a pointer to a member, so one helper filters on any text field of an order:
  // is(&Sale::region, "North") keeps the rows whose region is exactly that, with upper and lower
  // case kept apart.
  auto is = [](std::string Sale::*member, std::string value) {
    return [=](const Sale& r) { return r.*member == value; };
  };
  auto tis = [](std::string Ticket::*member, std::string value) {
    return [=](const Ticket& r) { return r.*member == value; };
  };
  // The sign is dropped, so a fall from 150 to 120 and a rise from 150 to 180 both expect "20.0%".
  // The earlier figure must not be zero.
  auto pct_change = [](double now, double before) {
    return expected_percent(std::fabs((now - before) / before * 100));
  };
  // Counts the values that really occur in the generated rows, not the length of the list they
  // were drawn from, so it stays right even if a value was not drawn.
  auto distinct = [](const std::vector<Sale>& rows, std::string Sale::*member) {
    std::set<std::string> seen;
    for (const Sale& r : rows) seen.insert(r.*member);
    return static_cast<double>(seen.size());
  };
  // Steps back by the weekday number, so the days of one week come to the same start date and can
  // be compared by it. The date must be one that parse_date_value() can read, because its result
  // is used without a check.
  auto week_start = [](const std::string& date) {
    data::Day day = *data::parse_date_value(date);
    return data::Day::from_serial(day.serial() - data::weekday(day)).iso();
  };
  auto best_group = [](auto over, auto key, auto value, bool lowest = false, bool average_of = false) {
    return over.best(key, value, lowest, average_of);
  };
  // Leaves out tickets without a rating, which are stored as blanks. Ratings of 4, none and 5
  // average to 4.5; counting the blank as 0 would give 3.
  auto sat = t.where([](const Ticket& r) { return r.satisfaction > 0; });
  auto satisfaction = [](const Ticket& r) { return static_cast<double>(r.satisfaction); };

  auto top_region = best_group(s, region, amount);
  auto top_product_units = best_group(s, product, quantity);
  auto low_region_qty = best_group(s, region, quantity, true);
  auto top_customer = best_group(s, customer, amount);
  // Ranks customers by average order and not by total, so the winner can differ from the top
  // customer just above.
  auto top_avg_customer = best_group(s, customer, amount, false, true);
  auto march_region = best_group(s.where(in("2024-03-01", "2024-03-31")), region, amount);
  // June is the newest month of the orders, so this one figure serves "last month", the last point
  // of the monthly trend and the current side of the comparison with May.
  double june = s.where(in("2024-06-01", "2024-06-30")).sum(amount);
  double may = s.where(in("2024-05-01", "2024-05-31")).sum(amount);
  double april = s.where(in("2024-04-01", "2024-04-30")).sum(amount);
  double total = s.sum(amount);
  double north = s.where(is(&Sale::region, "North")).sum(amount);
  // Trend questions are checked by their newest period alone. For orders by week that is the week
  // holding June 30, the last day an order can fall on.
  std::string last_week = week_start("2024-06-30");
  double last_week_orders = s.where([&](const Sale& r) { return week_start(r.date) == last_week; }).count();
  auto top_priority = best_group(
      t, [](const Ticket& r) { return r.priority; }, one);
  auto top_channel_sept = best_group(
      t.where(tin("2024-09-01", "2024-09-30")), [](const Ticket& r) { return r.channel; }, one);
  // The count is taken over closed tickets alone, because the question asks who closed the most;
  // an agent with many open tickets must not win by them.
  auto top_closer = best_group(
      t.where(tis(&Ticket::status, "Closed")), [](const Ticket& r) { return r.agent; }, one);
  // Starts from the rated tickets, so the group averages leave out blanks just as the overall one
  // does.
  auto top_sat_agent = best_group(
      sat, [](const Ticket& r) { return r.agent; }, satisfaction, false, true);
  auto channel_share = best_group(
      t, [](const Ticket& r) { return r.channel; }, one);
  double sept_tickets = t.where(tin("2024-09-01", "2024-09-30")).count();
  double aug_tickets = t.where(tin("2024-08-01", "2024-08-31")).count();
  // The week is taken from the last day a ticket can have, not from the newest ticket drawn, and
  // the count covers the tickets that share its start date.
  std::string last_ticket_week = week_start("2024-09-30");
  double last_ticket_week_count =
      t.where([&](const Ticket& r) { return week_start(r.opened) == last_ticket_week; }).count();
  auto top_department = best_group(
      f, [](const Ledger& r) { return r.department; }, revenue);
  // The fourth quarter of 2024 is compared with the third. Ledger months are stored as their first
  // day, so October 1 to December 31 takes in three months for both departments, six rows in all.
  double q4 = f.where(fin("2024-10-01", "2024-12-31")).sum(revenue);
  double q3 = f.where(fin("2024-07-01", "2024-09-30")).sum(revenue);
  // "Last year" is expected to mean 2024, the newest year in the ledger. Counted from the date
  // that ask() sets it would be 2025, for which there are no rows.
  double expenses_2024 = f.where(fin("2024-01-01", "2024-12-31")).sum(expenses);
  double expenses_2023 = f.where(fin("2023-01-01", "2023-12-31")).sum(expenses);
  double retail_expenses = f.where([](const Ledger& r) { return r.department == "Retail"; }).sum(expenses);

  // Pairs a question with the pieces of text its answer has to contain. Groupings and rankings
  // list the winning label as well as its figure, so the right number under a wrong name does not
  // pass.
  struct Case {
    std::string question;
    std::vector<std::string> figures;  // every one must appear in the answer
  };
  // The questions run over the three tables in turn and do not say which one they mean, so each
  // also checks the choice of source.
  const std::vector<Case> cases = {
      {"What is the total amount?", {expected_number(total, "$")}},
      {"Total sales", {expected_number(total, "$")}},
      {"How many orders are there?", {expected_number(s.count())}},
      {"What is the average order amount?", {expected_number(s.average(amount), "$")}},
      {"Average quantity per order", {expected_number(s.average(quantity))}},
      {"How many distinct customers do we have?", {expected_number(distinct(*sales, &Sale::customer))}},
      {"Largest order amount", {expected_number(s.max(amount), "$")}},
      {"Smallest quantity", {expected_number(s.min(quantity))}},
      {"Total amount by region", {top_region.first, expected_number(top_region.second, "$")}},
      {"Sales per product",
       {best_group(s, product, amount).first, expected_number(best_group(s, product, amount).second, "$")}},
      {"Top 3 customers by sales", {top_customer.first, expected_number(top_customer.second, "$")}},
      {"Bottom 2 regions by quantity", {low_region_qty.first, expected_number(low_region_qty.second)}},
      {"Which region has the highest sales?", {top_region.first, expected_number(top_region.second, "$")}},
      {"Which product sold the most units?", {top_product_units.first, expected_number(top_product_units.second)}},
      {"Total sales in the North region", {expected_number(north, "$")}},
      {"Sales for Acme", {expected_number(s.where(is(&Sale::customer, "Acme")).sum(amount), "$")}},
      {"How many orders from Globex?", {expected_number(s.where(is(&Sale::customer, "Globex")).count())}},
      {"Average amount for Widget orders",
       {expected_number(s.where(is(&Sale::product, "Widget")).average(amount), "$")}},
      {"Sales in March 2024", {expected_number(s.where(in("2024-03-01", "2024-03-31")).sum(amount), "$")}},
      {"How many orders did we have last month?", {expected_number(s.where(in("2024-06-01", "2024-06-30")).count())}},
      {"Sales in Q1 2024", {expected_number(s.where(in("2024-01-01", "2024-03-31")).sum(amount), "$")}},
      {"Sales in Q2", {expected_number(s.where(in("2024-04-01", "2024-06-30")).sum(amount), "$")}},
      {"Total quantity between 2024-02-01 and 2024-02-15",
       {expected_number(s.where(in("2024-02-01", "2024-02-15")).sum(quantity))}},
      {"Sales between March and May 2024", {expected_number(s.where(in("2024-03-01", "2024-05-31")).sum(amount), "$")}},
      {"Sales this year", {expected_number(total, "$")}},
      {"Sales in the first quarter of 2024",
       {expected_number(s.where(in("2024-01-01", "2024-03-31")).sum(amount), "$")}},
      {"Monthly sales trend", {expected_number(june, "$")}},
      {"Orders by week in June 2024", {expected_number(last_week_orders)}},
      {"Quarterly sales", {expected_number(s.where(in("2024-04-01", "2024-06-30")).sum(amount), "$")}},
      {"How did sales change compared to the previous month?", {expected_number(june, "$"), pct_change(june, may)}},
      {"Sales in May 2024 vs April 2024", {expected_number(may, "$"), pct_change(may, april)}},
      {"Share of sales by region", {top_region.first, expected_percent(top_region.second / total * 100)}},
      {"What percentage of sales comes from North?", {expected_percent(north / total * 100)}},
      {"Sales for North and South",
       {expected_number(s.where([](const Sale& r) { return r.region == "North" || r.region == "South"; }).sum(amount),
                        "$")}},
      {"Number of orders in the East region last month",
       {expected_number(s.where(is(&Sale::region, "East")).where(in("2024-06-01", "2024-06-30")).count())}},
      {"Average order amount by customer", {top_avg_customer.first, expected_number(top_avg_customer.second, "$")}},
      {"Total quantity of Gadget in Q1 2024",
       {expected_number(s.where(is(&Sale::product, "Gadget")).where(in("2024-01-01", "2024-03-31")).sum(quantity))}},
      {"Sales by region in March 2024", {march_region.first, expected_number(march_region.second, "$")}},
      {"How many different products are there?", {expected_number(distinct(*sales, &Sale::product))}},
      {"Maximum amount in the West region", {expected_number(s.where(is(&Sale::region, "West")).max(amount), "$")}},
      {"How many tickets?", {expected_number(t.count())}},
      {"Average resolution hours", {expected_number(t.average(hours))}},
      {"Average resolution time for high priority tickets",
       {expected_number(t.where(tis(&Ticket::priority, "High")).average(hours))}},
      {"Tickets by priority", {top_priority.first, expected_number(top_priority.second)}},
      {"How many open tickets are there?", {expected_number(t.where(tis(&Ticket::status, "Open")).count())}},
      {"Tickets by channel last month", {top_channel_sept.first, expected_number(top_channel_sept.second)}},
      {"Which agent closed the most tickets?", {top_closer.first, expected_number(top_closer.second)}},
      {"Average satisfaction by agent", {top_sat_agent.first, expected_number(top_sat_agent.second)}},
      {"Highest resolution hours", {expected_number(t.max(hours))}},
      {"How many tickets in August 2024?", {expected_number(aug_tickets)}},
      {"Weekly ticket trend", {expected_number(last_ticket_week_count)}},
      {"Share of tickets by channel", {channel_share.first, expected_percent(channel_share.second / t.count() * 100)}},
      {"How did the number of tickets change compared to the previous month?",
       {expected_number(sept_tickets), pct_change(sept_tickets, aug_tickets)}},
      {"Average satisfaction for Phone tickets",
       {expected_number(sat.where(tis(&Ticket::channel, "Phone")).average(satisfaction))}},
      {"How many urgent tickets last quarter?",
       {expected_number(t.where(tis(&Ticket::priority, "Urgent")).where(tin("2024-07-01", "2024-09-30")).count())}},
      {"Total revenue in 2024", {expected_number(f.where(fin("2024-01-01", "2024-12-31")).sum(revenue), "$")}},
      {"Total expenses last year", {expected_number(expenses_2024, "$")}},
      {"Average expenses", {expected_number(f.average(expenses), "$")}},
      {"Revenue by department", {top_department.first, expected_number(top_department.second, "$")}},
      {"Expenses for Wholesale in 2023",
       {expected_number(f.where([](const Ledger& r) { return r.department == "Wholesale"; })
                            .where(fin("2023-01-01", "2023-12-31"))
                            .sum(expenses),
                        "$")}},
      {"Quarterly revenue for Retail",
       {expected_number(f.where([](const Ledger& r) { return r.department == "Retail"; })
                            .where(fin("2024-10-01", "2024-12-31"))
                            .sum(revenue),
                        "$")}},
      {"Revenue in Q4 2024 compared to Q3 2024", {expected_number(q4, "$"), pct_change(q4, q3)}},
      {"What share of expenses comes from Retail?", {expected_percent(retail_expenses / f.sum(expenses) * 100)}},
      {"Highest revenue", {expected_number(f.max(revenue), "$")}},
      {"Revenue between January 2024 and June 2024",
       {expected_number(f.where(fin("2024-01-01", "2024-06-30")).sum(revenue), "$")}},
      {"How did expenses change year over year?",
       {expected_number(expenses_2024, "$"), pct_change(expenses_2024, expenses_2023)}},
  };
  int right = 0;
  for (const Case& c : cases) {
    std::string answer = ask(c.question);
    bool ok = true;
    // The figures may stand anywhere in the answer and in any order, but one missing piece makes
    // the whole answer wrong.
    for (const std::string& figure : c.figures) ok = ok && answer.find(figure) != std::string::npos;
    right += ok ? 1 : 0;
    // EXPECT instead of ASSERT lets the loop go on after a miss, so one run reports each wrong
    // answer and still reaches the printed count. In this suite a single miss fails the test.
    EXPECT_TRUE(ok) << c.question << "\nexpected: " << ::testing::PrintToString(c.figures) << "\nanswer: " << answer;
  }
  std::printf("analyst accuracy: %d of %zu answers carry the right figure\n", right, cases.size());
}

// Builds a report from the same orders and checks its parts against figures computed here: the
// headline total, the ranking by region and the first insight.
TEST_F(AnalystAccuracy, AReportIsBuiltFromRealQueries) {
  AnalystSetting setting{database, "org", data::Day{2026, 12, 20}, std::nullopt};
  Analyst analyst(setting, sources(), "Create a report from my latest sales data");
  // Only the first stage is run, because the report needs just the table it finds. The two ASSERT
  // checks stand before table() is used further, so a question that was not understood stops the
  // test here.
  analyst.find_source();
  ASSERT_TRUE(analyst.understood());
  ASSERT_EQ(analyst.table()->source.name, "Sales orders");
  std::optional<ReportDraft> draft = build_report(*database, *analyst.table());
  ASSERT_TRUE(draft);
  Over<Sale> s{*sales};
  double total = s.sum([](const Sale& r) { return r.amount; });
  auto top = s.best([](const Sale& r) { return r.region; }, [](const Sale& r) { return r.amount; });
  const nlohmann::json& body = draft->body;
  EXPECT_EQ(body["title"], "Sales orders report");
  EXPECT_EQ(body["period"], draft->period);
  EXPECT_NE(draft->period.find("2024"), std::string::npos);
  // The first component has to be the headline total, so the order of the components is part of
  // what is checked.
  EXPECT_EQ(body["components"][0]["value"], expected_number(total, "$"));
  // The table is searched for by type and title because its position is not fixed. The pointer
  // leads into the draft's body, which stays in place until the test ends.
  const nlohmann::json* by_region = nullptr;
  for (const nlohmann::json& c : body["components"]) {
    if (c["type"] == "table" && c["title"].get<std::string>().find("by Region") != std::string::npos) by_region = &c;
  }
  ASSERT_NE(by_region, nullptr) << body.dump();
  // The rows must be sorted with the largest region first, and the share is that region's part of
  // the total: 300 of 1200 is expected as "25.0%".
  EXPECT_EQ((*by_region)["rows"][0]["Region"], top.first);
  EXPECT_EQ((*by_region)["rows"][0]["Share"], expected_percent(top.second / total * 100));
  // The first insight has to name the same leading region as the table, which ties the wording to
  // the figures.
  EXPECT_NE(body["insights"][0].get<std::string>().find(top.first), std::string::npos);
  EXPECT_FALSE(body["recommendations"].empty());
  // Every figure comes from a query that is kept to be shown.
  EXPECT_GE(draft->queries.size(), 3u);
}

TEST_F(AnalystAccuracy, FindingsFlagWhatACarefulAnalystWould) {
  // A small source of its own: a blank amount, one far outlier, and a month that collapses.
  std::vector<ordered> rows;
  // Thirty rows fall in January and ten in February. Apart from the blank at 3 and the outlier at
  // 7, the amounts run from 100 to 104. January adds up to 102,855 with the outlier and February
  // to 1,020, which is the collapse the last check looks for.
  for (int i = 0; i < 40; ++i) {
    std::string amount = i == 3 ? "" : i == 7 ? "100000" : std::to_string(100 + i % 5);
    std::string month = i < 30 ? "2024-01-1" + std::to_string(i % 9) : "2024-02-1" + std::to_string(i % 9);
    rows.push_back({{"Day", month}, {"Amount", amount}});
  }
  // Writes the rows directly and not through store(), because they belong to an organisation of
  // their own. The other tests query "org" and so do not meet the outlier in the shared database.
  database->write([&](db::Connection& conn) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      db::insert_document(conn, static_cast<int64_t>(5000 + i), db::kIntegrationData, "f" + std::to_string(i),
                          {{"integration_id", "file_f"},
                           {"endpoint_id", "csv_f.csv"},
                           {"organisation_id", "org_f"},
                           {"raw_data", rows[i].dump()}},
                          "");
    }
  });
  // Starts from a complete source and replaces what identifies it. The record key has to match the
  // integration and endpoint the rows were just stored under.
  DataSource source = sources()[0];
  source.id = "src:integration:file_f";
  source.name = "Payments";
  source.record_keys = {{"file_f", "csv_f.csv"}};
  // A second source that is still waiting for its first sync and has no record keys. It holds no
  // data for the question, but the findings have to mention it.
  DataSource pending = source;
  pending.id = "src:integration:crm:deals";
  pending.name = "CRM deals";
  pending.status = "pending";
  pending.record_keys.clear();
  // The date is the day after February ends, so both months are complete. A later drop could
  // otherwise be put down to a month that is still running.
  AnalystSetting setting{database, "org_f", data::Day{2024, 3, 1}, std::nullopt};
  Analyst analyst(setting, {source, pending}, "Monthly payments amount");
  std::vector<std::string> titles;
  // The findings are gathered from each of the four stages, since the test asks whether a finding
  // is raised and not which stage raises it.
  for (ToolRun run : {analyst.find_source(), analyst.read_columns(), analyst.run_query(), analyst.check_result()}) {
    for (const Finding& f : run.findings) titles.push_back(f.title);
  }
  auto has = [&](const std::string& title) { return std::find(titles.begin(), titles.end(), title) != titles.end(); };
  EXPECT_TRUE(has("1 row has no Amount")) << ::testing::PrintToString(titles);
  EXPECT_TRUE(has("1 outlier in Amount")) << ::testing::PrintToString(titles);
  EXPECT_TRUE(has("CRM deals has not synced yet")) << ::testing::PrintToString(titles);
  bool sudden = false;
  // Just the verb is looked for, so the title is free to word the months and the size of the fall
  // as it likes.
  for (const std::string& t : titles) sudden = sudden || t.find("fell") != std::string::npos;
  EXPECT_TRUE(sudden) << ::testing::PrintToString(titles);
}

// Covers two things: a short follow-up that leans on the previous question, and questions the data
// cannot answer, which must be refused without a made-up figure.
TEST_F(AnalystAccuracy, FollowUpsAndHonestRefusals) {
  nlohmann::json memory;
  // The answer itself is not looked at here. The call is made for the memory it leaves behind,
  // from which previous_reading() recovers the plan.
  ask("Total sales in March 2024", std::nullopt, &memory);
  auto previous = previous_reading(memory);
  ASSERT_TRUE(previous);
  Over<Sale> s{*sales};
  auto by_region = s.where([](const Sale& r) {
                      return between(r.date, "2024-03-01", "2024-03-31");
                    }).best([](const Sale& r) { return r.region; }, [](const Sale& r) { return r.amount; });
  // The follow-up names neither a measure nor a month, so both have to come from the earlier
  // reading. The expected figure is the best region within March 2024; the best region of the
  // whole table would be a different sum.
  std::string answer = ask("and by region?", previous);
  EXPECT_NE(answer.find(by_region.first), std::string::npos) << answer;
  EXPECT_NE(answer.find(expected_number(by_region.second, "$")), std::string::npos) << answer;

  // A question with no link to the data gets a refusal that also mentions the Amount column, so
  // the reader sees what could be asked instead.
  std::string unknown = ask("What is the meaning of life?");
  EXPECT_NE(unknown.find("couldn't read"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("Amount"), std::string::npos) << unknown;
  std::string no_profit = ask("Total profit");
  EXPECT_NE(no_profit.find("profit"), std::string::npos) << no_profit;
  // The currency sign is used as the mark of a figure here: a total amount offered in place of the
  // profit would carry it.
  EXPECT_EQ(no_profit.find("$"), std::string::npos) << no_profit;
  std::string no_invoices = ask("How many invoices did we send?");
  EXPECT_NE(no_invoices.find("None of your data sources holds invoices"), std::string::npos) << no_invoices;
}

// Tables shaped like real public exports: their own column names (spaces, capitals, underscores,
// camelCase), dates as they write them, currency signs and grouping, blanks. Expected figures are
// computed here from the generated rows.
struct Flight {
  data::Day day;
  std::string origin, carrier;
  double delay;
};
// One day of weather. The kind is drawn separately from the precipitation, so a day marked "rain"
// can be dry and a wet day can be marked "sun". Questions on rainy days therefore have to go by
// the kind.
struct Weather {
  data::Day day;
  double precipitation, temp_max, temp_min, wind;
  std::string kind;
};
struct Price {
  std::string symbol;
  data::Day day;
  double price;
};
// One film. The release date is kept as a day value so that a year can be tested directly, while
// the export writes it out in words.
struct Film {
  std::string title, genre;
  double gross, budget, rating;
  data::Day released;
};
// Holds the two fields the questions use. The order number and the unit price exist in the stored
// rows alone.
struct OrderLine {
  std::string product;
  int qty;
};

// Indexed by month - 1. The first three letters serve as the abbreviation, which gives "Jan" for
// January and leaves "May" as it is.
const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};

// Static functions are not virtual, so the inherited ask() would go on using the sources of the
// base class. This is why both sources() and ask() are declared again here and hide the older
// ones. The directory and database pointers are the base's own, set anew after the previous suite
// has released them.
class RealExports : public AnalystAccuracy {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(testing::make_temp_dir("velmora-exports"));
    database = new db::Database(*dir + "/velmora.db");
    std::mt19937 random(19);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::vector<ordered> rows;
    for (int i = 0; i < 300; ++i) {
      // The 90 days from January 1, 2015 end on March 31. The draw is turned into an int before 20
      // is taken off, because the generator's values are unsigned and 5 - 20 would wrap round to a
      // huge number. Delays run from -20 to 179.
      Flight f{data::Day::from_serial(data::Day{2015, 1, 1}.serial() + static_cast<int>(random() % 90)),
               pick({"ATL", "ORD", "DFW", "LAX", "JFK"}), pick({"AA", "DL", "UA"}),
               static_cast<double>(static_cast<int>(random() % 200) - 20)};
      flights->push_back(f);
      char written[32];
      // Writes dates with slashes and a time, such as "2015/02/07 08:05". A reader has to cut off
      // the time before it can group or filter by day.
      std::snprintf(written, sizeof written, "%04d/%02d/%02d %02d:%02d", f.day.year, f.day.month, f.day.day,
                    static_cast<int>(random() % 24), static_cast<int>(random() % 60));
      rows.push_back({{"FlightDate", written},
                      {"Carrier", f.carrier},
                      {"Origin", f.origin},
                      {"DepDelay", std::to_string(static_cast<int>(f.delay))}});
    }
    store("file_flights", "csv_flight_delays.csv", rows);
    rows.clear();
    // 2012 is a leap year, so 366 rows give one reading for each of its days, with no gaps and no
    // repeats.
    for (int i = 0; i < 366; ++i) {
      data::Day day = data::Day::from_serial(data::Day{2012, 1, 1}.serial() + i);
      // About two days in three are dry and the rest reach at most 29.9. The minimum temperature
      // is left at 0 and set below, because it is derived from the maximum.
      Weather w{day,
                random() % 3 == 0 ? static_cast<double>(random() % 300) / 10.0 : 0.0,
                static_cast<double>(random() % 300) / 10.0 + 2,
                0,
                static_cast<double>(random() % 9000) / 1000.0 + 0.5,
                pick({"rain", "fog", "sun", "drizzle", "snow"})};
      // Takes off between 1.0 and 8.9, so the minimum lies below the maximum on each day and
      // mixing up the two columns shows in the result.
      w.temp_min = w.temp_max - static_cast<double>(random() % 80) / 10.0 - 1;
      weather->push_back(w);
      char written[16];
      std::snprintf(written, sizeof written, "%04d/%02d/%02d", day.year, day.month, day.day);
      rows.push_back({{"date", written},
                      {"precipitation", expected_number(w.precipitation)},
                      {"temp_max", expected_number(w.temp_max)},
                      {"temp_min", expected_number(w.temp_min)},
                      {"wind", expected_number(w.wind)},
                      {"weather", w.kind}});
    }
    store("file_weather", "csv_seattle-weather.csv", rows);
    rows.clear();
    for (const char* symbol : {"MSFT", "AMZN", "IBM", "GOOG", "AAPL"}) {
      double level = 20 + static_cast<double>(random() % 100);
      // 120 months per symbol, from January 2000 to December 2009, with each price dated on the
      // first of its month.
      for (int m = 0; m < 120; ++m) {
        Price p{symbol, data::Day{2000 + m / 12, m % 12 + 1, 1}, 0};
        // The price moves by -10.00 to +9.99 a month and is held at 5 or above, so it cannot reach
        // zero or go negative. The cast to int comes before the subtraction for the same reason as
        // with the delays.
        level = std::max(5.0, level + static_cast<double>(static_cast<int>(random() % 2000) - 1000) / 100.0);
        // Rounded to cents before it is kept, so the expected averages are computed from the
        // figures the export shows.
        p.price = std::round(level * 100) / 100;
        prices->push_back(p);
        std::string month = std::string(kMonthNames[p.day.month - 1]).substr(0, 3);
        // Dates are written like "Mar 1 2004", with a short month name and no comma, which is a
        // third form beside the slashed dates of the two tables before it.
        rows.push_back({{"symbol", symbol},
                        {"date", month + " 1 " + std::to_string(p.day.year)},
                        {"price", expected_number(p.price)}});
      }
    }
    store("file_stocks", "csv_stocks.csv", rows);
    rows.clear();
    for (int i = 0; i < 80; ++i) {
      // The gross runs from 1 million to just under 401 million and the budget from 5 to 204
      // million, so conditions such as "over $100 million" and "under 50m" each split the films.
      // Release days reach from 2003 into February 2007.
      Film f{"Film " + std::to_string(i + 1),
             pick({"Drama", "Comedy", "Action", "Horror"}),
             static_cast<double>(random() % 400000) * 1000.0 + 1000000,
             static_cast<double>(random() % 200 + 5) * 1000000.0,
             static_cast<double>(random() % 60 + 30) / 10.0,
             data::Day::from_serial(data::Day{2003, 1, 1}.serial() + static_cast<int>(random() % 1500))};
      films->push_back(f);
      // Writes the full month name with a comma, as in "March 5, 2004".
      std::string released = std::string(kMonthNames[f.released.month - 1]) + " " + std::to_string(f.released.day) +
                             ", " + std::to_string(f.released.year);
      // The Notes column is blank in six rows out of seven, so the table also has a column with
      // hardly any content beside the useful ones.
      rows.push_back({{"Title", f.title},
                      {"Genre", f.genre},
                      {"Gross", money(f.gross)},
                      {"Budget", money(f.budget)},
                      {"IMDB Rating", expected_number(f.rating)},
                      {"Release Date", released},
                      {"Notes", i % 7 == 0 ? "sequel" : ""}});
    }
    store("file_films", "csv_films.csv", rows);
    rows.clear();
    for (int i = 0; i < 60; ++i) {
      OrderLine o{pick({"Lamp", "Desk", "Chair"}), static_cast<int>(random() % 9) + 1};
      order_lines->push_back(o);
      // The unit price has a space between the sign and the number and is the same in each row. It
      // must not be mistaken for the quantity when a question asks how many were sold.
      rows.push_back({{"Order No", "A" + std::to_string(100 + i)},
                      {"Product Name", o.product},
                      {"Qty", std::to_string(o.qty)},
                      {"Unit Price", "$ 12.00"}});
    }
    store("file_shop", "csv_shop_orders.csv", rows);
  }

  // Five unrelated tables are offered together, so a question has to be matched to the right one
  // by its words. Two of the names carry a hyphen, as file names often do.
  static std::vector<DataSource> sources() {
    auto source = [](std::string id, std::string name, std::string endpoint) {
      DataSource s;
      s.id = "src:integration:" + id;
      s.name = std::move(name);
      s.category = "file";
      s.format = "CSV";
      s.status = "ready";
      s.record_count = 1;
      s.integration_id = id;
      s.record_keys = {{id, std::move(endpoint)}};
      return s;
    };
    return {source("file_flights", "flight-delays", "csv_flight_delays.csv"),
            source("file_weather", "seattle-weather", "csv_seattle-weather.csv"),
            source("file_stocks", "stocks", "csv_stocks.csv"), source("file_films", "films", "csv_films.csv"),
            source("file_shop", "shop orders", "csv_shop_orders.csv")};
  }

  // The same steps as in the base fixture, but with the sources declared just above.
  static std::string ask(const std::string& question, std::optional<data::PreviousReading> previous = std::nullopt,
                         nlohmann::json* memory = nullptr) {
    AnalystSetting setting{database, "org", data::Day{2026, 12, 20}, std::move(previous)};
    Analyst analyst(setting, sources(), question);
    std::vector<Finding> findings;
    for (ToolRun run : {analyst.find_source(), analyst.read_columns(), analyst.run_query(), analyst.check_result()}) {
      findings.insert(findings.end(), run.findings.begin(), run.findings.end());
    }
    if (memory) *memory = analyst.memory();
    return analyst.answer(findings).text;
  }

  static std::vector<Flight>* flights;
  static std::vector<Weather>* weather;
  static std::vector<Price>* prices;
  static std::vector<Film>* films;
  static std::vector<OrderLine>* order_lines;
};

std::vector<Flight>* RealExports::flights = new std::vector<Flight>();
std::vector<Weather>* RealExports::weather = new std::vector<Weather>();
std::vector<Price>* RealExports::prices = new std::vector<Price>();
std::vector<Film>* RealExports::films = new std::vector<Film>();
std::vector<OrderLine>* RealExports::order_lines = new std::vector<OrderLine>();

// Compares serial day numbers, so both ends are included and months and years need no separate
// handling.
bool in_days(const data::Day& day, const data::Day& from, const data::Day& to) {
  return day.serial() >= from.serial() && day.serial() <= to.serial();
}

TEST_F(RealExports, EveryKindOfQuestionGetsTheRightFigure) {
  Over<Flight> fl{*flights};
  Over<Weather> we{*weather};
  Over<Price> pr{*prices};
  Over<Film> fi{*films};
  Over<OrderLine> ol{*order_lines};
  auto delay = [](const Flight& r) { return r.delay; };
  auto origin = [](const Flight& r) { return r.origin; };
  auto from_atl = [](const Flight& r) { return r.origin == "ATL"; };
  auto february = [](const Flight& r) { return r.day.month == 2; };
  auto wind = [](const Weather& r) { return r.wind; };
  auto temp_max = [](const Weather& r) { return r.temp_max; };
  auto rain = [](const Weather& r) { return r.precipitation; };
  auto price = [](const Price& r) { return r.price; };
  auto symbol = [](const Price& r) { return r.symbol; };
  auto is_symbol = [](const char* s) { return [=](const Price& r) { return r.symbol == s; }; };
  auto gross = [](const Film& r) { return r.gross; };
  auto budget = [](const Film& r) { return r.budget; };
  auto rating = [](const Film& r) { return r.rating; };
  auto genre = [](const Film& r) { return r.genre; };

  // The day and the film a ranking names: the first of equal figures, in date or label order.
  auto first_with = [](auto rows, auto value, double figure, auto label) {
    std::string out;
    // An exact comparison of doubles is sound here, because the figure was taken from these same
    // values by max(). Of equal rows the smallest label wins: for days that is the earliest date,
    // while film titles compare as text, so "Film 10" comes before "Film 2".
    for (const auto& r : rows)
      if (value(r) == figure && (out.empty() || label(r) < out)) out = label(r);
    return out;
  };
  double windiest = we.max(wind);
  std::string windiest_day = first_with(*weather, wind, windiest, [](const Weather& r) { return r.day.iso(); });
  double hottest = we.max(temp_max);
  std::string hottest_day = first_with(*weather, temp_max, hottest, [](const Weather& r) { return r.day.iso(); });
  double top_gross = fi.max(gross);
  std::string top_film = first_with(*films, gross, top_gross, [](const Film& r) { return r.title; });
  auto top_origin = fl.best(origin, delay, false, true);
  auto top_symbol = pr.best(symbol, price, false, true);
  auto top_genre = fi.best(genre, rating, false, true);
  // The part of the flights that match, over the count of all flights and not over the filtered
  // ones. Dividing by the filtered count would give 100 percent.
  double atl_share = fl.where(from_atl).count() / fl.count() * 100;
  // Prices are dated on the first of the month, so this quarter holds three of them: April, May
  // and June 2008.
  auto ibm_q2 = pr.where(is_symbol("IBM")).where([](const Price& r) {
    return in_days(r.day, data::Day{2008, 4, 1}, data::Day{2008, 6, 30});
  });
  auto ibm_year = [&](int year) {
    return pr.where(is_symbol("IBM")).where([=](const Price& r) { return r.day.year == year; }).average(price);
  };
  // The monthly average is checked by its last month, as with the trends in the first suite.
  auto december = we.where([](const Weather& r) { return r.day.month == 12; });
  std::string rainiest_month;
  // Starts below zero so that a January without any rain would still be taken. The strict
  // comparison then keeps the earlier of two equal months, and the label is the year and month,
  // such as "2012-03".
  double rainiest = -1;
  for (int m = 1; m <= 12; ++m) {
    double total = we.where([=](const Weather& r) { return r.day.month == m; }).sum(rain);
    if (total > rainiest) rainiest = total, rainiest_month = data::Day{2012, m, 1}.iso().substr(0, 7);
  }

  struct Case {
    std::string question;
    std::vector<std::string> figures;
  };
  // The questions avoid the column names on purpose of the check: "windiest", "hottest" and
  // "grossed" each have to be led to a column. Money columns expect a "$" in the answer, while
  // prices without a sign in their cells expect a bare number.
  const std::vector<Case> cases = {
      // Superlatives, on the measure the word points to.
      {"What was the longest delay?", {expected_number(fl.max(delay))}},
      {"What was the shortest delay?", {expected_number(fl.min(delay))}},
      {"Which day was the windiest?", {windiest_day, expected_number(windiest)}},
      {"What was the hottest day?", {hottest_day, expected_number(hottest)}},
      {"What was the coldest temperature?", {expected_number(we.min([](const Weather& r) { return r.temp_min; }))}},
      {"Which film grossed the most?", {top_film, expected_number(top_gross, "$")}},
      {"Which month had the most precipitation?", {rainiest_month, expected_number(rainiest)}},
      // Grouped: each, per, by; which X had the highest average Y.
      {"Average price of each stock symbol", {top_symbol.first, expected_number(top_symbol.second)}},
      {"Which symbol had the highest average price?", {top_symbol.first, expected_number(top_symbol.second)}},
      {"Average delay by origin", {top_origin.first, expected_number(top_origin.second)}},
      {"What is the average rating per genre?", {top_genre.first, expected_number(top_genre.second)}},
      // Numeric conditions with units, scales and currency signs.
      {"How many flights were delayed more than 60 minutes?",
       {expected_number(fl.where([](const Flight& r) { return r.delay > 60; }).count())}},
      {"How many films had a budget over $100 million?",
       {expected_number(fi.where([](const Film& r) { return r.budget > 1e8; }).count())}},
      {"Average gross of films with a budget under 50m",
       {expected_number(fi.where([](const Film& r) { return r.budget < 5e7; }).average(gross), "$")}},
      {"How many days had between 10 and 20 precipitation?", {expected_number(we.where([](const Weather& r) {
                                                                                  // Both ends count, so days with exactly 10 or
                                                                                  // exactly 20 are included.
                                                                                  return r.precipitation >= 10 &&
                                                                                         r.precipitation <= 20;
                                                                                }).count())}},
      // Adjectives for values.
      {"Average wind on rainy days",
       {expected_number(we.where([](const Weather& r) { return r.kind == "rain"; }).average(wind))}},
      {"How many foggy days were there?",
       {expected_number(we.where([](const Weather& r) { return r.kind == "fog"; }).count())}},
      {"How many sunny days?", {expected_number(we.where([](const Weather& r) { return r.kind == "sun"; }).count())}},
      // How many: rows, distinct values, units sold.
      {"How many lamps did we sell?",
       {expected_number(ol.where([](const OrderLine& r) { return r.product == "Lamp"; }).sum([](const OrderLine& r) {
         // Selling is measured in units: two order lines of 2 and 5 lamps give 7, not 2.
         return static_cast<double>(r.qty);
       }))}},
      {"How many distinct origins are there?", {"5"}},
      // Shares under filters.
      {"What share of our flights left from ATL?", {expected_percent(atl_share)}},
      // Dates in their written forms, on every date column.
      {"What was the average price of IBM in Q2 2008?", {expected_number(ibm_q2.average(price))}},
      {"How many flights in February 2015?", {expected_number(fl.where(february).count())}},
      {"Total precipitation in 2012", {expected_number(we.sum(rain))}},
      {"Total gross of films released in 2005",
       {expected_number(fi.where([](const Film& r) { return r.released.year == 2005; }).sum(gross), "$")}},
      {"Average high temperature by month", {expected_number(december.average(temp_max))}},
      {"Monthly trend of MSFT price",
       {expected_number(pr.where(is_symbol("MSFT"))
                            .where([](const Price& r) { return r.day.year == 2009 && r.day.month == 12; })
                            .average(price))}},
      // Two named periods compared.
      {"IBM price in 2008 compared to 2007",
       {expected_number(ibm_year(2008)),
        expected_percent(std::fabs((ibm_year(2008) - ibm_year(2007)) / ibm_year(2007) * 100))}},
      // Non-additive columns are averaged when no aggregate is named.
      {"temp_max in March 2012",
       {expected_number(we.where([](const Weather& r) { return r.day.month == 3; }).average(temp_max))}},
      {"Average budget of Drama films",
       {expected_number(fi.where([](const Film& r) { return r.genre == "Drama"; }).average(budget), "$")}},
  };
  int right = 0;
  for (const Case& c : cases) {
    std::string answer = ask(c.question);
    bool ok = true;
    for (const std::string& figure : c.figures) ok = ok && answer.find(figure) != std::string::npos;
    right += ok ? 1 : 0;
    // As in the first suite, a single wrong answer fails the test, and the message shows the
    // question, the expected pieces and the full answer.
    EXPECT_TRUE(ok) << c.question << "\nexpected: " << ::testing::PrintToString(c.figures) << "\nanswer: " << answer;
  }
  std::printf("real-export accuracy: %d of %zu answers carry the right figure\n", right, cases.size());
}

// Walks through short conversations in which each question leaves out what the one before it
// settled. The memory is passed on from call to call, so the order of the calls is part of the
// test.
TEST_F(RealExports, FollowUpsKeepThePreviousPlan) {
  Over<Flight> fl{*flights};
  auto delay = [](const Flight& r) { return r.delay; };
  auto from_atl = [](const Flight& r) { return r.origin == "ATL"; };
  auto february = [](const Flight& r) { return r.day.month == 2; };
  nlohmann::json memory;
  std::string first = ask("What is the average delay?", std::nullopt, &memory);
  EXPECT_NE(first.find(expected_number(fl.average(delay))), std::string::npos) << first;
  struct Step {
    std::string question;
    std::string figure;
  };
  // Both filters together. The second step names just the month and the third names no filter at
  // all, so they come out right only if the earlier conditions are kept.
  auto feb_atl = fl.where(from_atl).where(february);
  const std::vector<Step> steps = {
      {"And from ATL?", expected_number(fl.where(from_atl).average(delay))},
      {"What about February only?", expected_number(feb_atl.average(delay))},
      {"How many was that?", expected_number(feb_atl.count())},
  };
  for (const Step& step : steps) {
    // The argument previous_reading(memory) is evaluated before the call begins, so the same
    // variable can supply the old reading and then receive the new one.
    std::string answer = ask(step.question, previous_reading(memory), &memory);
    EXPECT_NE(answer.find(step.figure), std::string::npos) << step.question << "\n" << answer;
  }
  // Asked without a previous reading, so nothing of the conversation before it carries over, yet
  // its own plan is saved for the next question.
  ask("How many flights by carrier?", std::nullopt, &memory);
  // Here the grouping is kept and the measure changes: "for each" means each carrier of the
  // question before, now with the average delay in place of the count.
  std::string each = ask("And the average delay for each?", previous_reading(memory), &memory);
  auto top = fl.best([](const Flight& r) { return r.carrier; }, delay, false, true);
  EXPECT_NE(each.find(top.first), std::string::npos) << each;
  EXPECT_NE(each.find(expected_number(top.second)), std::string::npos) << each;
  ask("Average delay in February 2015", std::nullopt, &memory);
  std::string by_origin = ask("And by origin?", previous_reading(memory), &memory);
  // The opposite case to the one above: the measure and the month stay and a grouping is added.
  // The expected origin is the top one within February, not over all three months.
  auto feb_top = fl.where(february).best([](const Flight& r) { return r.origin; }, delay, false, true);
  EXPECT_NE(by_origin.find(feb_top.first), std::string::npos) << by_origin;
  EXPECT_NE(by_origin.find(expected_number(feb_top.second)), std::string::npos) << by_origin;
  // A stored conversation keeps its plan under the older key, and is still read.
  nlohmann::json old_memory{{"source", memory["source"]}, {"spec", memory["plan"]}};
  ASSERT_TRUE(previous_reading(old_memory));
}

// Questions about a value, or a measure, that no table holds. The answer must name what is missing
// and must not put a nearby figure in its place.
TEST_F(RealExports, WhatTheDataCannotAnswerIsSaidWithoutAFigure) {
  std::string tesla = ask("Tesla's share price in 2008");
  EXPECT_NE(tesla.find("Tesla"), std::string::npos) << tesla;
  EXPECT_NE(tesla.find("no symbol"), std::string::npos) << tesla;
  // One of the symbols that do exist is enough, since the answer is free to choose which of them
  // it suggests.
  bool suggests = false;
  for (const char* s : {"MSFT", "AMZN", "IBM", "GOOG", "AAPL"})
    suggests = suggests || tesla.find(s) != std::string::npos;
  EXPECT_TRUE(suggests) << tesla;
  // The first digit of the answer has to be the start of the year repeated from the question, so
  // no other number can come before it. If the answer has no digits at all, both searches find
  // nothing and the check holds too.
  EXPECT_EQ(tesla.find_first_of("0123456789"), tesla.find("2008")) << "no figure: " << tesla;
  std::string humidity = ask("Average humidity in 2012");
  EXPECT_NE(humidity.find("humidity"), std::string::npos) << humidity;
  // An answer that refuses must not also state how the question was read, since that would suggest
  // a query on some other column.
  EXPECT_EQ(humidity.find("Read as"), std::string::npos) << humidity;
  // "per sale" finds the sales column, but the measure asked for is profit, which no column holds.
  std::string profit = ask("What is the average profit per sale?");
  EXPECT_NE(profit.find("profit"), std::string::npos) << profit;
  EXPECT_EQ(profit.find("Read as"), std::string::npos) << profit;
}

TEST_F(RealExports, ComparisonsAndTopNListBothSides) {
  Over<Price> pr{*prices};
  auto price = [](const Price& r) { return r.price; };
  double ibm = pr.where([](const Price& r) { return r.symbol == "IBM"; }).average(price);
  double amzn = pr.where([](const Price& r) { return r.symbol == "AMZN"; }).average(price);
  // The gap is measured against the smaller average, whichever symbol is named first: 60 against
  // 50 gives 20.0 percent, where the other way round would give 16.7.
  double high = std::max(ibm, amzn), low = std::min(ibm, amzn);
  // No measure is named, so the price has to be chosen for the reader, and it is averaged because
  // a sum of prices has no use.
  std::string compared = ask("Compare IBM and AMZN");
  for (const std::string& figure :
       {expected_number(ibm), expected_number(amzn), expected_percent((high - low) / low * 100)}) {
    EXPECT_NE(compared.find(figure), std::string::npos) << figure << "\n" << compared;
  }
  std::vector<double> winds;
  for (const Weather& w : *weather) winds.push_back(w.wind);
  // Sorting through reverse iterators puts the largest value first without a comparison function.
  std::sort(winds.rbegin(), winds.rend());
  std::string top_days = ask("Top 5 days by wind");
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_NE(top_days.find(expected_number(winds[i])), std::string::npos) << winds[i] << "\n" << top_days;
  // The gross comes first in the pair, so the sort goes by it and the title matters just for equal
  // figures.
  std::vector<std::pair<double, std::string>> grosses;
  for (const Film& f : *films) grosses.emplace_back(f.gross, f.title);
  std::sort(grosses.rbegin(), grosses.rend());
  std::string top_films = ask("Top 3 films by gross");
  for (std::size_t i = 0; i < 3; ++i) {
    // The bars on both sides match a whole table cell. Without them "Film 1" would also be found
    // inside "Film 10".
    EXPECT_NE(top_films.find("| " + grosses[i].second + " |"), std::string::npos) << top_films;
    EXPECT_NE(top_films.find(expected_number(grosses[i].first, "$")), std::string::npos) << top_films;
  }
}

// Plain questions over tables the reader was not tuned for (staff records, regional sales,
// quarterly economic indicators): the suite prints how many come out right.
struct Staff {
  // One employee. The employee number is written to the export but not kept here, as the questions
  // count people and do not look them up.
  std::string dept;
  double salary;
  int age, score;
  data::Day hired;
};
// The sales of one region in one month, made by one representative.
struct RegionSale {
  std::string region, rep;
  data::Day month;
  int units;
  double revenue;
};
// One quarter of economic figures. Year and quarter are two plain numbers, as in the export, so
// there is no date column to read them from.
struct Macro {
  int year, quarter;
  double realgdp, unemp, infl, pop;
};

// Uses tables whose wording differs from the earlier ones, and accepts a share of wrong answers
// instead of demanding that each one is right.
class UnseenTables : public AnalystAccuracy {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(testing::make_temp_dir("velmora-unseen"));
    database = new db::Database(*dir + "/velmora.db");
    std::mt19937 random(7);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::vector<ordered> rows;
    for (int i = 0; i < 120; ++i) {
      // Salaries are whole thousands from 40,000 to 119,000, ages run from 22 to 61 and scores
      // from 1 to 5. Hire days spread over 4000 days from the start of 2012, into December 2022.
      Staff s{pick({"Engineering", "Sales", "Support", "Finance"}), static_cast<double>(40 + random() % 80) * 1000,
              static_cast<int>(22 + random() % 40), static_cast<int>(1 + random() % 5),
              data::Day::from_serial(data::Day{2012, 1, 1}.serial() + static_cast<int>(random() % 4000))};
      staff->push_back(s);
      char hired[16];
      // The day comes first here, as in 25/03/2015, while the slashed dates of the sales orders
      // put the month first. The order has to be worked out from rows whose first number is above
      // 12.
      std::snprintf(hired, sizeof hired, "%02d/%02d/%04d", s.hired.day, s.hired.month, s.hired.year);
      rows.push_back({{"Employee ID", "E" + std::to_string(i)},
                      {"Department", s.dept},
                      {"Annual Salary", money(s.salary)},
                      {"Age", std::to_string(s.age)},
                      {"Performance Score", std::to_string(s.score)},
                      {"Hire Date", hired}});
    }
    store("file_hr", "csv_employees.csv", rows);
    rows.clear();
    // Four regions over 24 months, January 2022 to December 2023, give 96 rows with one row per
    // region and month.
    for (int m = 0; m < 24; ++m) {
      for (const char* region : {"North", "South", "East", "West"}) {
        RegionSale r{region, pick({"Kim", "Lee", "Ode"}), data::Day{2022 + m / 12, m % 12 + 1, 1},
                     static_cast<int>(50 + random() % 400), 0};
        // The price per unit varies between 20.00 and 24.99, so revenue follows the units closely
        // but not exactly. Rounding to cents on the next line keeps the expected sums equal to
        // what the cells say.
        r.revenue = r.units * (20 + static_cast<double>(random() % 500) / 100.0);
        r.revenue = std::round(r.revenue * 100) / 100;
        region_sales->push_back(r);
        std::string month = std::string(kMonthNames[r.month.month - 1]).substr(0, 3);
        // The month is written like "Mar-2023" and one column name is in camelCase, so the word
        // "units" has to be found inside unitsSold.
        rows.push_back({{"Region", r.region},
                        {"Month", month + "-" + std::to_string(r.month.year)},
                        {"Sales Rep", r.rep},
                        {"unitsSold", std::to_string(r.units)},
                        {"Revenue", money(r.revenue)}});
      }
    }
    store("file_regions", "csv_regional_sales.csv", rows);
    rows.clear();
    double gdp = 2700, pop = 177;
    for (int i = 0; i < 204; ++i) {
      // 204 quarters are 51 years, from the first quarter of 1959 to the last of 2009. For i = 95
      // the year is 1959 + 23 = 1982 and the quarter is 3 + 1 = 4.
      Macro m{1959 + i / 4, i % 4 + 1, 0, 0, 0, 0};
      // The step lies between -20.0 and +59.9, so the series falls at times but climbs over the
      // years. The running value keeps its precision, and the rounded copy is what goes into the
      // row and the expected figures.
      gdp += static_cast<double>(static_cast<int>(random() % 800) - 200) / 10.0;
      pop += 0.6;
      m.realgdp = std::round(gdp * 10) / 10;
      m.unemp = static_cast<double>(30 + random() % 80) / 10.0;
      m.infl = static_cast<double>(static_cast<int>(random() % 140) - 20) / 10.0;
      m.pop = std::round(pop * 10) / 10;
      macro->push_back(m);
      // Year and quarter are written with a decimal, as "1982.0" and "3.0", so they look like
      // measures and still have to be understood as a period.
      rows.push_back({{"year", std::to_string(m.year) + ".0"},
                      {"quarter", std::to_string(m.quarter) + ".0"},
                      {"realgdp", expected_number(m.realgdp)},
                      {"unemp", expected_number(m.unemp)},
                      {"infl", expected_number(m.infl)},
                      {"pop", expected_number(m.pop)}});
    }
    store("file_macro", "csv_macrodata.csv", rows);
  }

  static std::vector<DataSource> sources() {
    auto source = [](std::string id, std::string name, std::string endpoint) {
      DataSource s;
      s.id = "src:integration:" + id;
      s.name = std::move(name);
      s.status = "ready";
      s.record_count = 1;
      s.integration_id = id;
      s.record_keys = {{id, std::move(endpoint)}};
      return s;
    };
    return {source("file_hr", "employees", "csv_employees.csv"),
            source("file_regions", "regional sales", "csv_regional_sales.csv"),
            source("file_macro", "macrodata", "csv_macrodata.csv")};
  }

  // Takes a question alone, because this suite asks no follow-ups and does not need the memory.
  static std::string ask(const std::string& question) {
    AnalystSetting setting{database, "org", data::Day{2026, 12, 20}, std::nullopt};
    Analyst analyst(setting, sources(), question);
    std::vector<Finding> findings;
    for (ToolRun run : {analyst.find_source(), analyst.read_columns(), analyst.run_query(), analyst.check_result()})
      findings.insert(findings.end(), run.findings.begin(), run.findings.end());
    return analyst.answer(findings).text;
  }

  static std::vector<Staff>* staff;
  static std::vector<RegionSale>* region_sales;
  static std::vector<Macro>* macro;
};

std::vector<Staff>* UnseenTables::staff = new std::vector<Staff>();
std::vector<RegionSale>* UnseenTables::region_sales = new std::vector<RegionSale>();
std::vector<Macro>* UnseenTables::macro = new std::vector<Macro>();

// Prints the misses and passes while at least seven answers in ten are right. The expected figures
// are still computed from the generated rows, as in the other suites.
TEST_F(UnseenTables, PlainQuestionsMostlyComeOutRight) {
  Over<Staff> st{*staff};
  Over<RegionSale> rs{*region_sales};
  Over<Macro> mc{*macro};
  auto salary = [](const Staff& r) { return r.salary; };
  auto age = [](const Staff& r) { return static_cast<double>(r.age); };
  auto score = [](const Staff& r) { return static_cast<double>(r.score); };
  auto dept = [](const Staff& r) { return r.dept; };
  auto in_dept = [](const char* d) { return [=](const Staff& r) { return r.dept == d; }; };
  auto revenue = [](const RegionSale& r) { return r.revenue; };
  auto units = [](const RegionSale& r) { return static_cast<double>(r.units); };
  auto region = [](const RegionSale& r) { return r.region; };
  auto rep = [](const RegionSale& r) { return r.rep; };
  auto year_is = [](int y) { return [=](const RegionSale& r) { return r.month.year == y; }; };
  auto gdp = [](const Macro& r) { return r.realgdp; };
  auto unemp = [](const Macro& r) { return r.unemp; };
  auto infl = [](const Macro& r) { return r.infl; };
  auto pop = [](const Macro& r) { return r.pop; };
  auto macro_year = [](int y) { return [=](const Macro& r) { return r.year == y; }; };
  auto n = [](double v) { return expected_number(v); };
  auto usd = [](double v) { return expected_number(v, "$"); };
  auto top_dept = st.best(dept, salary, false, true);
  auto low_dept = st.best(dept, salary, true, true);
  auto top_region = rs.best(region, revenue);
  auto top_rep = rs.best(rep, units);
  double rev22 = rs.where(year_is(2022)).sum(revenue), rev23 = rs.where(year_is(2023)).sum(revenue);
  // Each year has four quarters, so the years are ranked by their average. The year is turned into
  // text because best() groups by string labels.
  auto max_unemp_year = mc.best([](const Macro& r) { return std::to_string(r.year); }, unemp, false, true);
  struct Case {
    std::string question;
    std::vector<std::string> figures;
  };
  // Levels such as population or real output are expected as the average over the quarters in
  // question, not as a sum: adding four quarters of population would count the same people four
  // times.
  const std::vector<Case> cases = {
      {"How many employees do we have?", {n(st.count())}},
      {"What is the average salary?", {usd(st.average(salary))}},
      {"Average salary by department", {top_dept.first, usd(top_dept.second)}},
      {"Which department has the highest average salary?", {top_dept.first, usd(top_dept.second)}},
      {"Which department has the lowest average salary?", {low_dept.first, usd(low_dept.second)}},
      {"How many people work in Engineering?", {n(st.where(in_dept("Engineering")).count())}},
      {"What is the highest salary?", {usd(st.max(salary))}},
      {"What is the total payroll?", {usd(st.sum(salary))}},
      {"Average age of employees in Sales", {n(st.where(in_dept("Sales")).average(age))}},
      {"How many employees earn more than $100,000?",
       {n(st.where([](const Staff& r) { return r.salary > 100000; }).count())}},
      {"How many employees were hired in 2015?",
       {n(st.where([](const Staff& r) { return r.hired.year == 2015; }).count())}},
      {"Average performance score", {n(st.average(score))}},
      {"Total salary of the Support department", {usd(st.where(in_dept("Support")).sum(salary))}},
      {"How many employees are older than 50?", {n(st.where([](const Staff& r) { return r.age > 50; }).count())}},
      {"Who is the youngest employee? What age?", {n(st.min(age))}},
      {"How many departments are there?", {"4"}},
      {"What share of employees work in Finance?",
       {expected_percent(st.where(in_dept("Finance")).count() / st.count() * 100)}},
      {"Total revenue", {usd(rs.sum(revenue))}},
      {"Revenue by region", {top_region.first, usd(top_region.second)}},
      {"Which region had the most revenue?", {top_region.first, usd(top_region.second)}},
      {"Total units sold in 2023", {n(rs.where(year_is(2023)).sum(units))}},
      {"Revenue in March 2023",
       {usd(rs.where([](const RegionSale& r) { return r.month.year == 2023 && r.month.month == 3; }).sum(revenue))}},
      {"Revenue in 2023 compared to 2022", {usd(rev23), expected_percent(std::fabs((rev23 - rev22) / rev22 * 100))}},
      {"Which sales rep sold the most units?", {top_rep.first, n(top_rep.second)}},
      {"Revenue of the West region in Q4 2023", {usd(rs.where([](const RegionSale& r) {
                                                         return r.region == "West" && r.month.year == 2023 &&
                                                                r.month.month >= 10;
                                                       }).sum(revenue))}},
      {"Average revenue per month", {usd(rs.average(revenue))}},
      {"Monthly revenue trend",
       {usd(rs.where([](const RegionSale& r) { return r.month.year == 2023 && r.month.month == 12; }).sum(revenue))}},
      {"How many units did North sell?",
       {n(rs.where([](const RegionSale& r) { return r.region == "North"; }).sum(units))}},
      {"What share of revenue came from the East?",
       {expected_percent(rs.where([](const RegionSale& r) { return r.region == "East"; }).sum(revenue) /
                         rs.sum(revenue) * 100)}},
      {"Best month for revenue", {[&] {
         // The month's revenue is the sum over its four regions, keyed by year and month such as
         // "2023-05". The block is called on the spot, so the table entry receives the resulting
         // label. Of equal months the earliest wins, since max_element() returns the first.
         std::map<std::string, double> months;
         for (const RegionSale& r : *region_sales) months[r.month.iso().substr(0, 7)] += r.revenue;
         auto best = std::max_element(months.begin(), months.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
         return best->first;
       }()}},
      {"Average unemployment rate", {n(mc.average(unemp))}},
      {"What was real GDP in Q3 1982?",
       {n(mc.where([](const Macro& r) { return r.year == 1982 && r.quarter == 3; }).average(gdp))}},
      {"Average inflation in 1980", {n(mc.where(macro_year(1980)).average(infl))}},
      {"Highest unemployment", {n(mc.max(unemp))}},
      {"Which year had the highest unemployment?", {max_unemp_year.first}},
      {"Population in 2009", {n(mc.where(macro_year(2009)).average(pop))}},
      {"Average realgdp by year", {n(mc.where(macro_year(2009)).average(gdp))}},
      {"Lowest inflation", {n(mc.min(infl))}},
      {"How many quarters had unemployment above 9?",
       {n(mc.where([](const Macro& r) { return r.unemp > 9; }).count())}},
      {"Unemployment in 2000 compared to 1990", {n(mc.where(macro_year(2000)).average(unemp))}},
      {"Average inflation between 1970 and 1979",
       {n(mc.where([](const Macro& r) { return r.year >= 1970 && r.year <= 1979; }).average(infl))}},
  };
  int right = 0;
  for (const Case& c : cases) {
    std::string answer = ask(c.question);
    bool ok = true;
    for (const std::string& figure : c.figures) ok = ok && answer.find(figure) != std::string::npos;
    right += ok ? 1 : 0;
    // A miss is printed and not reported as a failure, with the answer cut to 300 characters to
    // keep the log readable.
    if (!ok)
      std::printf("missed: %s\n  expected %s\n  got: %.300s\n", c.question.c_str(),
                  ::testing::PrintToString(c.figures).c_str(), answer.c_str());
  }
  std::printf("unseen-table accuracy: %d of %zu answers carry the right figure\n", right, cases.size());
  // Compares in whole numbers and so avoids a fraction. With 41 questions the bound is 287, so 29
  // right answers pass with 290 and 28 fail with 280.
  EXPECT_GE(right * 10, static_cast<int>(cases.size()) * 7) << "fewer than 7 in 10 right";
}

// Several tables in one workspace, each a stranger to the others: gym check-ins (an identifier,
// weekday abbreviations, a yes/no column, entrance letters, a tier of 1 to 3), bike rides (a text
// column literally named month) and monthly indicators whose names run words together.
struct CheckIn {
  // One visit to the gym. Tier and renewal are numbers that stand for categories, and the member
  // number is an identifier, so none of the three is a quantity to add up.
  int member;
  std::string plan, weekday, entrance, trainer;
  int tier;
  double minutes, fee;
  std::string gender;
  // Written to the export as "1" or "0", which makes it a yes/no column without the words.
  int renewed = 0;
};
// One bike ride. Its month is a short name without a year, so it can group the rides but cannot be
// placed on a calendar.
struct Ride {
  int id;
  std::string month, rider;
  double duration, distance;
};
// One month of indicators. The field names are plain words, while the export uses run-together or
// shortened ones for the same values.
struct Indicator {
  data::Day month;
  double growth, inflation, balance, retail;
};

// Puts three unrelated tables side by side, with words that occur in more than one of them:
// "member" is an identifier in the gym log and a rider type among the bike rides, and "month" is
// text in one table and part of a date in another.
class SeveralTables : public AnalystAccuracy {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(testing::make_temp_dir("velmora-several"));
    database = new db::Database(*dir + "/velmora.db");
    std::mt19937 random(11);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::vector<ordered> rows;
    for (int i = 0; i < 200; ++i) {
      // The trainer list holds "No" twice, so about one visit in three has a trainer. The last
      // field, the gender, is left empty here and drawn below, after the others.
      CheckIn c{1000 + i,
                pick({"Basic", "Premium", "Family"}),
                pick({"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}),
                pick({"N", "S", "E"}),
                pick({"Yes", "No", "No"}),
                static_cast<int>(1 + random() % 3),
                static_cast<double>(20 + random() % 100),
                static_cast<double>(15 + random() % 40),
                {}};
      c.gender = pick({"female", "male"});
      c.renewed = static_cast<int>(random() % 3 == 0);
      checkins->push_back(c);
      // The fee has no currency sign in its cells, so the answers are expected to show a bare
      // number too.
      rows.push_back({{"Member ID", std::to_string(c.member)},
                      {"Plan", c.plan},
                      {"Weekday", c.weekday},
                      {"Entrance", c.entrance},
                      {"Trainer", c.trainer},
                      {"Tier", std::to_string(c.tier)},
                      {"Minutes", expected_number(c.minutes)},
                      {"Fee", expected_number(c.fee)},
                      {"Gender", c.gender},
                      {"Renewed", std::to_string(c.renewed)}});
    }
    store("file_gym", "csv_gym.csv", rows);
    rows.clear();
    for (int i = 0; i < 150; ++i) {
      Ride r{i + 1, std::string(kMonthNames[random() % 12]).substr(0, 3), pick({"member", "casual"}),
             static_cast<double>(5 + random() % 60), static_cast<double>(10 + random() % 200) / 10.0};
      rides->push_back(r);
      rows.push_back({{"ride_id", std::to_string(r.id)},
                      {"month", r.month},
                      {"rider", r.rider},
                      {"duration", expected_number(r.duration)},
                      {"distance_km", expected_number(r.distance)}});
    }
    store("file_rides", "csv_rides.csv", rows);
    rows.clear();
    for (int i = 0; i < 120; ++i) {
      // Growth runs from -2.0 to 5.9 and the balance from -600 to 299, so both have negative
      // values. The casts to int come before the subtraction because the draws are unsigned. The
      // 120 months reach from January 2005 to December 2014.
      Indicator m{data::Day{2005 + i / 12, i % 12 + 1, 1},
                  static_cast<double>(static_cast<int>(random() % 80) - 20) / 10,
                  static_cast<double>(random() % 60) / 10, static_cast<double>(static_cast<int>(random() % 900) - 600),
                  static_cast<double>(100 + random() % 500) / 10};
      indicators->push_back(m);
      // These headings share just fragments with the questions: "GDP growth" has to reach gdpgrow
      // and "trade balance" has to reach tradebal.
      rows.push_back({{"date", m.month.iso()},
                      {"gdpgrow", expected_number(m.growth)},
                      {"inflat", expected_number(m.inflation)},
                      {"tradebal", expected_number(m.balance)},
                      {"rpi", expected_number(m.retail)}});
    }
    store("file_ind", "csv_indicators.csv", rows);
  }

  static std::vector<DataSource> sources() {
    auto source = [](std::string id, std::string name, std::string endpoint) {
      DataSource s;
      s.id = "src:integration:" + id;
      s.name = std::move(name);
      s.status = "ready";
      s.record_count = 1;
      s.integration_id = id;
      s.record_keys = {{id, std::move(endpoint)}};
      return s;
    };
    return {source("file_gym", "gym log", "csv_gym.csv"), source("file_rides", "bike share", "csv_rides.csv"),
            source("file_ind", "indicators", "csv_indicators.csv")};
  }

  static std::string ask(const std::string& question) {
    AnalystSetting setting{database, "org", data::Day{2026, 12, 20}, std::nullopt};
    Analyst analyst(setting, sources(), question);
    std::vector<Finding> findings;
    for (ToolRun run : {analyst.find_source(), analyst.read_columns(), analyst.run_query(), analyst.check_result()})
      findings.insert(findings.end(), run.findings.begin(), run.findings.end());
    return analyst.answer(findings).text;
  }

  static std::vector<CheckIn>* checkins;
  static std::vector<Ride>* rides;
  static std::vector<Indicator>* indicators;
};

std::vector<CheckIn>* SeveralTables::checkins = new std::vector<CheckIn>();
std::vector<Ride>* SeveralTables::rides = new std::vector<Ride>();
std::vector<Indicator>* SeveralTables::indicators = new std::vector<Indicator>();

TEST_F(SeveralTables, TheRightTableAndTheRightRowsAnswer) {
  Over<CheckIn> gym{*checkins};
  Over<Ride> rd{*rides};
  Over<Indicator> ind{*indicators};
  auto minutes = [](const CheckIn& c) { return c.minutes; };
  auto fee = [](const CheckIn& c) { return c.fee; };
  // Takes the abbreviation as it is stored, while the questions use the full or plural day names.
  auto on = [](const char* day) { return [=](const CheckIn& c) { return c.weekday == day; }; };
  auto distance = [](const Ride& r) { return r.distance; };
  auto duration = [](const Ride& r) { return r.duration; };
  auto growth = [](const Indicator& m) { return m.growth; };
  auto inflation = [](const Indicator& m) { return m.inflation; };
  auto balance = [](const Indicator& m) { return m.balance; };
  auto n = [](double v) { return expected_number(v); };
  auto by_weekday = gym.best([](const CheckIn& c) { return c.weekday; }, minutes, false, true);
  // The tier becomes a text label, so it is grouped by and not averaged. Its questions check the
  // figure alone, not the bare digit.
  auto by_tier = gym.best([](const CheckIn& c) { return std::to_string(c.tier); }, fee, false, true);
  auto month_distance = rd.best([](const Ride& r) { return r.month; }, distance);
  auto month_duration = rd.best([](const Ride& r) { return r.month; }, duration, false, true);
  // The lowest balance is the most negative one, so this asks for the smallest value and not the
  // one nearest to zero.
  auto lowest_balance = ind.best([](const Indicator& m) { return m.month.iso().substr(0, 7); }, balance, true);
  // Totals for all weekdays, from which two are checked, so an answer that gives just the leading
  // day does not pass.
  std::map<std::string, double> minutes_by_day;
  for (const CheckIn& c : *checkins) minutes_by_day[c.weekday] += c.minutes;
  struct Case {
    std::string question;
    std::vector<std::string> figures;  // each in the answer's first line
  };
  const std::vector<Case> cases = {
      // Weekday names and their plurals find the abbreviations.
      {"How many check-ins were on Mondays?", {n(gym.where(on("Mon")).count())}},
      {"Average minutes on Saturday", {n(gym.where(on("Sat")).average(minutes))}},
      // Rows named by their identifier are counted, never summed.
      {"How many members came on Wednesdays?", {n(gym.where(on("Wed")).count())}},
      {"How many members chose the Premium plan?",
       {n(gym.where([](const CheckIn& c) { return c.plan == "Premium"; }).count())}},
      // A yes/no column named by its word; letter codes after the column's word; ordinals.
      {"How many members had a trainer?", {n(gym.where([](const CheckIn& c) { return c.trainer == "Yes"; }).count())}},
      {"Average fee of members with a trainer",
       {n(gym.where([](const CheckIn& c) { return c.trainer == "Yes"; }).average(fee))}},
      {"What share of fees were paid by members with trainers?",
       {expected_percent(gym.where([](const CheckIn& c) { return c.trainer == "Yes"; }).sum(fee) / gym.sum(fee) *
                         100)}},
      {"How many members came through entrance N?",
       {n(gym.where([](const CheckIn& c) { return c.entrance == "N"; }).count())}},
      {"Total fee of second tier members", {n(gym.where([](const CheckIn& c) { return c.tier == 2; }).sum(fee))}},
      {"Average fee by tier", {n(by_tier.second)}},
      {"What share of members came on Sundays?", {expected_percent(gym.where(on("Sun")).count() / gym.count() * 100)}},
      {"Which weekday had the highest average minutes?", {by_weekday.first, n(by_weekday.second)}},
      {"Total minutes by weekday", {n(minutes_by_day["Tue"]), n(minutes_by_day["Fri"])}},
      // A text column named month groups; it is no date.
      {"How many Premium members came on Fridays?",
       {n(gym.where(on("Fri")).where([](const CheckIn& c) { return c.plan == "Premium"; }).count())}},
      {"Average minutes for women",
       {n(gym.where([](const CheckIn& c) { return c.gender == "female"; }).average(minutes))}},
      {"How many women came on Sundays?",
       {n(gym.where(on("Sun")).where([](const CheckIn& c) { return c.gender == "female"; }).count())}},
      {"How many members did not renew?", {n(gym.where([](const CheckIn& c) { return c.renewed == 0; }).count())}},
      {"How many women renewed?",
       {n(gym.where([](const CheckIn& c) { return c.renewed == 1 && c.gender == "female"; }).count())}},
      {"Total fee paid by men", {n(gym.where([](const CheckIn& c) { return c.gender == "male"; }).sum(fee))}},
      {"Which tier paid the highest average fee?", {n(by_tier.second)}},
      {"Total distance by month", {month_distance.first, n(month_distance.second)}},
      {"Which month had the highest average duration?", {month_duration.first}},
      {"How many rides were by casual riders?",
       {n(rd.where([](const Ride& r) { return r.rider == "casual"; }).count())}},
      {"Total distance spent by members",
       {n(rd.where([](const Ride& r) { return r.rider == "member"; }).sum(distance))}},
      // Names that run words together or cut them short.
      {"Average GDP growth in 2010",
       {n(ind.where([](const Indicator& m) { return m.month.year == 2010; }).average(growth))}},
      {"What was the highest inflation?", {n(ind.max(inflation))}},
      {"Which month had the lowest trade balance?", {lowest_balance.first}},
      {"Average trade balance", {n(ind.average(balance))}},
      {"Average retail price index in 2008",
       {n(ind.where([](const Indicator& m) { return m.month.year == 2008; }).average([](const Indicator& m) {
         // The question spells out three words whose initials form the column name rpi.
         return m.retail;
       }))}},
  };
  int right = 0;
  for (const Case& c : cases) {
    std::string answer = ask(c.question);
    // Only the opening line counts, so a figure that appears further down, in a table for
    // instance, does not save an answer whose first sentence is wrong. An answer without a line
    // break is taken whole.
    std::string first = answer.substr(0, answer.find('\n'));
    bool ok = true;
    for (const std::string& figure : c.figures) ok = ok && first.find(figure) != std::string::npos;
    right += ok ? 1 : 0;
    if (!ok)
      std::printf("missed: %s\n  expected %s\n  got: %.300s\n", c.question.c_str(),
                  ::testing::PrintToString(c.figures).c_str(), first.c_str());
  }
  std::printf("several-table accuracy: %d of %zu answers carry the right figure\n", right, cases.size());
  // A stricter bound than for the unseen tables. With 29 questions it is 261, so 27 right answers
  // pass with 270 and 26 fail with 260.
  EXPECT_GE(right * 10, static_cast<int>(cases.size()) * 9) << "fewer than 9 in 10 right";
}

// The superlative alone could tempt an answer into ranking some other column or counting rows, so
// the opening line is checked for both.
TEST_F(SeveralTables, ASuperlativeOfNothingTheDataHoldsIsSaidWithoutACount) {
  // No table keeps churn or a satisfaction score: the answer says so, and no row count stands in.
  for (const char* question : {"What was the highest churn?", "Lowest satisfaction score", "Highest savings rate"}) {
    std::string answer = ask(question);
    std::string first = answer.substr(0, answer.find('\n'));
    EXPECT_NE(first.find("couldn't find"), std::string::npos) << question << "\n" << first;
    EXPECT_EQ(first.find("number of records"), std::string::npos) << question << "\n" << first;
    // The number of check-ins, 200, is the row count most likely to slip in, so its digits must
    // not appear in the line.
    EXPECT_EQ(first.find(std::to_string(checkins->size())), std::string::npos) << question << "\n" << first;
  }
}

// Rental listings (a nightly price in "$", room types with a slash, minimum nights) and daily
// readings with two temperatures beside share prices: rates after a money figure, values named
// by their opening words or in the plural, names no table holds written in lower case, and
// questions with two readings that fit as well, answered one way with the other offered.
struct Listing {
  // One rental listing. The minimum number of nights is kept apart from the price, since "per
  // night" in a question belongs to the price.
  std::string room, area;
  double price;
  int nights;
};
// One day with two temperatures, neither of which is simply called the temperature.
struct DailyTemp {
  data::Day day;
  double temp_max, temp_min;
};

// Its ask() returns more than text, because these tests also look at the choice that an answer
// offers and send it back as the next question.
class Listings : public AnalystAccuracy {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(testing::make_temp_dir("velmora-listings"));
    database = new db::Database(*dir + "/velmora.db");
    std::mt19937 random(7);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    std::vector<ordered> rows;
    for (int i = 0; i < 240; ++i) {
      // The first room type is listed twice and so is drawn about half the time. Prices run from
      // 40 to 499, which puts listings on both sides of the limits of 100 and 300 used below.
      Listing l{pick({"Entire home/apt", "Entire home/apt", "Private room", "Shared room"}),
                pick({"Harlem", "Midtown", "Astoria"}), static_cast<double>(40 + random() % 460),
                static_cast<int>(1 + random() % 30)};
      listings->push_back(l);
      // Prices are whole dollars below 1000, so adding ".00" by hand gives the money form without
      // any grouping.
      rows.push_back({{"id", std::to_string(5000 + i)},
                      {"neighbourhood", l.area},
                      {"room_type", l.room},
                      {"price", "$" + expected_number(l.price) + ".00"},
                      {"minimum_nights", std::to_string(l.nights)}});
    }
    store("file_listings", "csv_listings.csv", rows);
    rows.clear();
    for (int i = 0; i < 120; ++i) {
      DailyTemp r{data::Day::from_serial(data::Day{2012, 1, 1}.serial() + i), 0, 0};
      r.temp_max = static_cast<double>(random() % 300) / 10.0;
      // The minimum is 0.1 to 8.0 below the maximum, so the averages of the two columns differ and
      // an answer shows which one it used.
      r.temp_min = r.temp_max - static_cast<double>(1 + random() % 80) / 10.0;
      readings->push_back(r);
      rows.push_back({{"date", r.day.iso()},
                      {"temp_max", expected_number(r.temp_max)},
                      {"temp_min", expected_number(r.temp_min)}});
    }
    store("file_temps", "csv_temps.csv", rows);
    rows.clear();
    for (const char* symbol : {"MSFT", "AMZN", "IBM"}) {
      for (int m = 0; m < 24; ++m) {
        double price = 20 + static_cast<double>(random() % 1000) / 10.0;
        // Keeps the symbol and the price alone. The months are evenly filled, with one price per
        // symbol, and the checks below rely on that.
        quotes->emplace_back(symbol, price);
        rows.push_back({{"symbol", symbol},
                        {"date", data::Day{2001 + m / 12, m % 12 + 1, 1}.iso()},
                        {"price", expected_number(price)}});
      }
    }
    store("file_quotes", "csv_quotes.csv", rows);
  }

  static std::vector<DataSource> sources() {
    auto source = [](std::string id, std::string name, std::string endpoint) {
      DataSource s;
      s.id = "src:integration:" + id;
      s.name = std::move(name);
      s.status = "ready";
      s.record_count = 1;
      s.integration_id = id;
      s.record_keys = {{id, std::move(endpoint)}};
      return s;
    };
    return {source("file_listings", "listings", "csv_listings.csv"),
            source("file_temps", "daily readings", "csv_temps.csv"),
            source("file_quotes", "share prices", "csv_quotes.csv")};
  }

  // The parts of an answer the tests need: its text, the choice offered with it, which is null
  // when nothing is asked back, and the memory for a follow-up.
  struct Asked {
    std::string text;
    nlohmann::json interaction, memory;
  };
  static Asked ask(const std::string& question, std::optional<data::PreviousReading> previous = std::nullopt) {
    AnalystSetting setting{database, "org", data::Day{2026, 12, 20}, std::move(previous)};
    Analyst analyst(setting, sources(), question);
    std::vector<Finding> findings;
    for (ToolRun run : {analyst.find_source(), analyst.read_columns(), analyst.run_query(), analyst.check_result()})
      findings.insert(findings.end(), run.findings.begin(), run.findings.end());
    ComposedAnswer out = analyst.answer(findings);
    // The memory is taken after the answer has been composed, as the braces evaluate their parts
    // from left to right and the answer is already there.
    return {out.text, out.interaction, analyst.memory()};
  }

  static std::vector<Listing>* listings;
  static std::vector<DailyTemp>* readings;
  static std::vector<std::pair<std::string, double>>* quotes;
};

std::vector<Listing>* Listings::listings = new std::vector<Listing>();
std::vector<DailyTemp>* Listings::readings = new std::vector<DailyTemp>();
std::vector<std::pair<std::string, double>>* Listings::quotes = new std::vector<std::pair<std::string, double>>();

TEST_F(Listings, RatesPartialValuesAndLowerCaseNamesAreReadAsTheyAreMeant) {
  Over<Listing> li{*listings};
  auto price = [](const Listing& l) { return l.price; };
  // Matches the stored room type in full, slash included, while the questions give just its
  // opening words in the plural.
  auto room = [](const char* type) { return [=](const Listing& l) { return l.room == type; }; };
  auto n = [](double v) { return expected_number(v); };
  auto d = [](double v) { return expected_number(v, "$"); };
  struct Case {
    std::string question;
    std::vector<std::string> figures;
  };
  const std::vector<Case> cases = {
      // A rate after the amount is its unit: no minimum_nights measure, no trend by night.
      {"How many listings cost more than $300 a night?",
       {n(li.where([](const Listing& l) { return l.price > 300; }).count())}},
      {"Average price of listings under $100 per night",
       {d(li.where([](const Listing& l) { return l.price < 100; }).average(price))}},
      // Values by their opening words, in the plural.
      {"Average price of entire homes", {d(li.where(room("Entire home/apt")).average(price))}},
      {"How many private rooms are there?", {n(li.where(room("Private room")).count())}},
      {"Average price of shared rooms in Harlem",
       {d(li.where(room("Shared room")).where([](const Listing& l) { return l.area == "Harlem"; }).average(price))}},
  };
  for (const Case& c : cases) {
    std::string answer = ask(c.question).text;
    // Cuts the answer at the first blank line, so the figure has to be in the opening paragraph.
    // Text without a blank line is taken whole.
    std::string first = answer.substr(0, answer.find("\n\n"));
    for (const std::string& figure : c.figures)
      EXPECT_NE(first.find(figure), std::string::npos) << c.question << "\n" << answer;
  }
  // Names no table holds, in lower case: said, with no figure of another question.
  for (const char* question : {"average price in zebra", "how many listings in brooklyn"}) {
    std::string answer = ask(question).text;
    // The refusal has to come without a reading, otherwise the average or count of all listings
    // could stand there as if it answered for the unknown place.
    EXPECT_EQ(answer.find("Read as:"), std::string::npos) << question << "\n" << answer;
    EXPECT_NE(answer.find("There is no"), std::string::npos) << question << "\n" << answer;
  }
  // Words a question puts after "in" or "for" that name no value stay harmless.
  std::string general = ask("Average price for listings in general").text;
  // "in general" has the shape of a place filter, but it must not be treated as a missing value:
  // the expected figure is the average over all listings.
  EXPECT_NE(general.find(d(li.average(price))), std::string::npos) << general;
}

// Follows an ambiguous question through its whole course: one reading is answered, the other is
// offered, and the offered text is sent back and has to work as a question. Clear questions must
// come without an offer.
TEST_F(Listings, TwoReadingsThatFitAsWellAreAnsweredOneWayWithTheOtherToChoose) {
  Over<DailyTemp> rd{*readings};
  double high = rd.average([](const DailyTemp& r) { return r.temp_max; });
  double low = rd.average([](const DailyTemp& r) { return r.temp_min; });
  // "temperature" names both columns: the first answered, the other offered.
  Asked both = ask("What was the average temperature?");
  EXPECT_NE(both.text.find(expected_number(high)), std::string::npos) << both.text;
  // ASSERT is used because the next lines index into the object, which would make no sense on a
  // null value.
  ASSERT_TRUE(both.interaction.is_object()) << both.text;
  EXPECT_EQ(both.interaction["kind"], "choice");
  ASSERT_EQ(both.interaction["options"].size(), 1u) << both.interaction.dump();
  EXPECT_EQ(both.interaction["options"][0], "Average temp_min");
  // The choice, sent back as its text, answers that reading.
  auto previous = previous_reading(both.memory);
  ASSERT_TRUE(previous.has_value());
  // The option's own text is the next question, so what the reader is shown is exactly what the
  // analyst must be able to read.
  Asked chosen = ask(both.interaction["options"][0], previous);
  // Searching backwards from position 0 finds a match only at the very start, so this asks whether
  // the text begins with the bold figure.
  EXPECT_EQ(chosen.text.rfind("**" + expected_number(low) + "**", 0), 0u) << chosen.text;
  // Typed afresh without the earlier answer, the same words read the same way.
  EXPECT_EQ(ask("Average temp_min").text.rfind("**" + expected_number(low) + "**", 0), 0u);

  // A category named without "by" or "each": per symbol (written as many), or one figure overall.
  std::map<std::string, std::pair<double, int>> per;
  // Collects a total and a count per symbol, and in the same pass the total over all prices, which
  // the division below turns into the overall average.
  double all = 0;
  for (const auto& [symbol, price] : *quotes) {
    per[symbol].first += price;
    per[symbol].second += 1;
    all += price;
  }
  all /= static_cast<double>(quotes->size());
  Asked grouped = ask("What is the average price of the stock symbols?");
  for (const auto& [symbol, sum] : per)
    EXPECT_NE(grouped.text.find(expected_number(sum.first / sum.second)), std::string::npos) << symbol << "\n"
                                                                                             << grouped.text;
  ASSERT_TRUE(grouped.interaction.is_object()) << grouped.text;
  EXPECT_EQ(grouped.interaction["question"], "Average price per symbol, or average price overall?");
  ASSERT_EQ(grouped.interaction["options"].size(), 1u);
  // Sends the offered reading back with the memory of the grouped answer and expects the single
  // overall figure, this time with nothing left to ask.
  Asked overall = ask(grouped.interaction["options"][0], previous_reading(grouped.memory));
  EXPECT_EQ(overall.text.rfind("**" + expected_number(all) + "**", 0), 0u) << overall.text;
  EXPECT_TRUE(overall.interaction.is_null()) << overall.interaction.dump();

  // Clear questions ask nothing back; comparisons give both sides.
  for (const char* clear :
       {"Average price for each symbol", "Average price of IBM", "average temp_max in March 2012"}) {
    // Asked without a previous reading, so nothing but the words of the question can make it
    // clear.
    Asked a = ask(clear);
    EXPECT_TRUE(a.interaction.is_null()) << clear << "\n" << a.text << "\n" << a.interaction.dump();
  }
  // "Average monthly …": each month's figure averaged; with several rows a month the average row
  // is offered too, with one row a day nothing is asked.
  Asked monthly = ask("What is the average monthly price in share prices?");
  // The overall average is the right figure here as well: each of the 24 months has three prices,
  // and the mean of equally sized monthly means equals the mean of all prices. With months of
  // different size the two would part.
  EXPECT_EQ(monthly.text.rfind("**" + expected_number(all) + "**", 0), 0u) << monthly.text;
  ASSERT_TRUE(monthly.interaction.is_object()) << monthly.text;
  EXPECT_EQ(monthly.interaction["options"], nlohmann::json::array({"Average price"}));
  Asked daily = ask("average daily temp_max");
  // The table has one row per day, so each daily figure is the reading itself and the result is
  // the plain average of the maximum. Both readings agree, which is why no choice is offered.
  EXPECT_EQ(daily.text.rfind("**" + expected_number(high) + "**", 0), 0u) << daily.text;
  EXPECT_TRUE(daily.interaction.is_null()) << daily.interaction.dump();

  // Uses the totals gathered above. The symbol must be one that was stored, as an unknown one
  // would be added with a count of zero.
  auto mean = [&](const std::string& symbol) { return expected_number(per[symbol].first / per[symbol].second); };
  for (auto [question, a, b] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"IBM vs AMZN average price", "IBM", "AMZN"},
           {"MSFT against IBM", "MSFT", "IBM"},
           {"Compare the average price of AMZN and MSFT", "AMZN", "MSFT"}}) {
    Asked compared = ask(question);
    std::string opening = compared.text.substr(0, compared.text.find("\n\n"));
    // Name and average have to stand together in the opening paragraph, each in bold, so a correct
    // figure next to the wrong symbol does not pass. The same is then checked for the second
    // symbol.
    EXPECT_NE(opening.find("**" + a + "**: **" + mean(a) + "**"), std::string::npos) << question << "\n"
                                                                                     << compared.text;
    EXPECT_NE(opening.find("**" + b + "**: **" + mean(b) + "**"), std::string::npos) << question << "\n"
                                                                                     << compared.text;
  }
}

}  // namespace
}  // namespace velmora::agent
