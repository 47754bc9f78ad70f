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

#include "accounts/documents_repo.h"
#include "agent/analyst.h"
#include "agent/report.h"
#include "support/test_server.h"

namespace velmora::agent {
namespace {

using ordered = nlohmann::ordered_json;

// The figure as an answer writes it, computed here without the agent's own formatter.
std::string expected_number(double value, const std::string& unit = "") {
  double rounded = std::round(value * 100) / 100;
  bool negative = rounded < 0;
  double magnitude = std::fabs(rounded);
  auto whole = static_cast<long long>(std::floor(magnitude + 1e-9));
  int cents = static_cast<int>(std::llround((magnitude - static_cast<double>(whole)) * 100));
  if (cents == 100) {
    ++whole;
    cents = 0;
  }
  std::string digits = std::to_string(whole);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  if (cents != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%02d", cents);
    grouped += fraction;
    // Money keeps both decimals; other figures drop a trailing zero.
    bool money = !unit.empty() && unit != "%";
    if (!money && grouped.back() == '0') grouped.pop_back();
  }
  if (unit == "%") return (negative ? "-" : "") + grouped + "%";
  return (negative ? "-" : "") + unit + grouped;
}

std::string expected_percent(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", value);
  return buffer;
}

struct Sale {
  std::string date;  // ISO
  std::string region, customer, product;
  int quantity;
  double amount;
};
struct Ticket {
  std::string opened;
  std::string priority, channel, agent, status;
  double hours;
  int satisfaction;  // 0: not given
};
struct Ledger {
  std::string month;
  std::string department;
  double revenue, expenses;
};

std::string iso(int y, int m, int d) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
  return buffer;
}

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

class AnalystAccuracy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(testing::make_temp_dir("velmora-accuracy"));
    database = new db::Database(*dir + "/velmora.db");

    std::mt19937 random(20240630);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const std::vector<std::string> regions = {"North", "South", "East", "West"};
    const std::vector<std::string> customers = {"Acme", "Globex", "Initech", "Umbrella", "Hooli", "Stark"};
    const std::map<std::string, double> prices = {{"Widget", 12.5}, {"Gadget", 40.0}, {"Gizmo", 7.25}};
    std::vector<std::string> products;
    for (const auto& [name, price] : prices) products.push_back(name);
    std::vector<ordered> rows;
    for (int i = 0; i < 240; ++i) {
      int serial_day = static_cast<int>(random() % 182);  // 2024-01-01 … 2024-06-30
      data::Day day = data::Day::from_serial(data::Day{2024, 1, 1}.serial() + serial_day);
      Sale s{day.iso(), pick(regions), pick(customers), pick(products), static_cast<int>(random() % 20) + 1, 0};
      s.amount = s.quantity * prices.at(s.product);
      sales->push_back(s);
      // Dates in two written forms, amounts with a currency sign and grouping.
      std::string written =
          i % 3 == 0 ? std::to_string(day.month) + "/" + std::to_string(day.day) + "/" + std::to_string(day.year)
                     : day.iso();
      rows.push_back({{"Order ID", "SO-" + std::to_string(1000 + i)},
                      {"Order Date", written},
                      {"Region", s.region},
                      {"Customer", s.customer},
                      {"Product", s.product},
                      {"Quantity", std::to_string(s.quantity)},
                      {"Amount", money(s.amount)}});
    }
    store("file_sales", "csv_sales_orders.csv", rows);
    rows.clear();
    const std::vector<std::string> priorities = {"Low", "Medium", "High", "Urgent"};
    const std::vector<std::string> channels = {"Email", "Phone", "Chat"};
    const std::vector<std::string> agents = {"Ana", "Ben", "Cy"};
    for (int i = 0; i < 150; ++i) {
      data::Day day = data::Day::from_serial(data::Day{2024, 7, 1}.serial() + static_cast<int>(random() % 92));
      Ticket t{day.iso(),
               pick(priorities),
               pick(channels),
               pick(agents),
               random() % 3 == 0 ? "Open" : "Closed",
               static_cast<double>(random() % 700) / 10.0 + 1,
               static_cast<int>(random() % 6)};
      tickets->push_back(t);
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
    for (int m = 0; m < 24; ++m) {
      for (const char* department : {"Retail", "Wholesale"}) {
        Ledger l{iso(2023 + m / 12, m % 12 + 1, 1), department, 0, 0};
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

  static void TearDownTestSuite() {
    delete database;
    std::filesystem::remove_all(*dir);
    delete dir;
  }

  static void store(const std::string& integration, const std::string& endpoint, const std::vector<ordered>& rows) {
    database->write([&](db::Connection& conn) {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        ordered raw = rows[i];
        raw["_rowIndex"] = i;
        raw["_totalRows"] = rows.size();
        repo::insert_document(conn, static_cast<int64_t>(1000 + i), repo::kIntegrationData,
                              integration + std::to_string(i),
                              {{"integration_id", integration},
                               {"endpoint_id", endpoint},
                               {"organisation_id", "org"},
                               {"raw_data", raw.dump()}},
                              "");
      }
    });
  }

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
    return {source("file_sales", "Sales orders", "csv_sales_orders.csv"),
            source("file_tickets", "Support tickets", "csv_support_tickets.csv"),
            source("file_finance", "Monthly finance", "csv_monthly_finance.csv")};
  }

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

  static std::string* dir;
  static db::Database* database;
  static std::vector<Sale>* sales;
  static std::vector<Ticket>* tickets;
  static std::vector<Ledger>* finance;
};

std::string* AnalystAccuracy::dir = nullptr;
db::Database* AnalystAccuracy::database = nullptr;
std::vector<Sale>* AnalystAccuracy::sales = new std::vector<Sale>();
std::vector<Ticket>* AnalystAccuracy::tickets = new std::vector<Ticket>();
std::vector<Ledger>* AnalystAccuracy::finance = new std::vector<Ledger>();

// Sums, averages and rankings over the generated rows.
template <typename Row>
struct Over {
  const std::vector<Row>& rows;
  std::function<bool(const Row&)> keep = [](const Row&) { return true; };

  Over where(std::function<bool(const Row&)> more) const {
    auto before = keep;
    return {rows, [before, more](const Row& r) { return before(r) && more(r); }};
  }
  double sum(const std::function<double(const Row&)>& f) const {
    double s = 0;
    for (const Row& r : rows) s += keep(r) ? f(r) : 0;
    return s;
  }
  double count() const {
    return sum([](const Row&) { return 1.0; });
  }
  double average(const std::function<double(const Row&)>& f) const { return sum(f) / count(); }
  double max(const std::function<double(const Row&)>& f) const {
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
    std::map<std::string, std::pair<double, double>> groups;
    for (const Row& r : rows) {
      if (!keep(r)) continue;
      auto& g = groups[key(r)];
      g.first += f(r);
      g.second += 1;
    }
    std::pair<std::string, double> out{"", lowest ? 1e300 : -1e300};
    for (const auto& [k, v] : groups) {
      double figure = average_of ? v.first / v.second : v.first;
      if (lowest ? figure < out.second : figure > out.second) out = {k, figure};
    }
    return out;
  }
};

bool between(const std::string& date, const std::string& from, const std::string& to) {
  return date.substr(0, 10) >= from && date.substr(0, 10) <= to;
}

TEST_F(AnalystAccuracy, AnswersCarryTheRightFigures) {
  Over<Sale> s{*sales};
  Over<Ticket> t{*tickets};
  Over<Ledger> f{*finance};
  auto amount = [](const Sale& r) { return r.amount; };
  auto quantity = [](const Sale& r) { return static_cast<double>(r.quantity); };
  auto one = [](const auto&) { return 1.0; };
  auto hours = [](const Ticket& r) { return r.hours; };
  auto revenue = [](const Ledger& r) { return r.revenue; };
  auto expenses = [](const Ledger& r) { return r.expenses; };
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
  auto is = [](std::string Sale::*member, std::string value) {
    return [=](const Sale& r) { return r.*member == value; };
  };
  auto tis = [](std::string Ticket::*member, std::string value) {
    return [=](const Ticket& r) { return r.*member == value; };
  };
  auto pct_change = [](double now, double before) {
    return expected_percent(std::fabs((now - before) / before * 100));
  };
  auto distinct = [](const std::vector<Sale>& rows, std::string Sale::*member) {
    std::set<std::string> seen;
    for (const Sale& r : rows) seen.insert(r.*member);
    return static_cast<double>(seen.size());
  };
  auto week_start = [](const std::string& date) {
    data::Day day = *data::parse_date_value(date);
    return data::Day::from_serial(day.serial() - data::weekday(day)).iso();
  };
  auto best_group = [](auto over, auto key, auto value, bool lowest = false, bool average_of = false) {
    return over.best(key, value, lowest, average_of);
  };
  auto sat = t.where([](const Ticket& r) { return r.satisfaction > 0; });
  auto satisfaction = [](const Ticket& r) { return static_cast<double>(r.satisfaction); };

  auto top_region = best_group(s, region, amount);
  auto top_product_units = best_group(s, product, quantity);
  auto low_region_qty = best_group(s, region, quantity, true);
  auto top_customer = best_group(s, customer, amount);
  auto top_avg_customer = best_group(s, customer, amount, false, true);
  auto march_region = best_group(s.where(in("2024-03-01", "2024-03-31")), region, amount);
  double june = s.where(in("2024-06-01", "2024-06-30")).sum(amount);
  double may = s.where(in("2024-05-01", "2024-05-31")).sum(amount);
  double april = s.where(in("2024-04-01", "2024-04-30")).sum(amount);
  double total = s.sum(amount);
  double north = s.where(is(&Sale::region, "North")).sum(amount);
  std::string last_week = week_start("2024-06-30");
  double last_week_orders = s.where([&](const Sale& r) { return week_start(r.date) == last_week; }).count();
  auto top_priority = best_group(
      t, [](const Ticket& r) { return r.priority; }, one);
  auto top_channel_sept = best_group(
      t.where(tin("2024-09-01", "2024-09-30")), [](const Ticket& r) { return r.channel; }, one);
  auto top_closer = best_group(
      t.where(tis(&Ticket::status, "Closed")), [](const Ticket& r) { return r.agent; }, one);
  auto top_sat_agent = best_group(
      sat, [](const Ticket& r) { return r.agent; }, satisfaction, false, true);
  auto channel_share = best_group(
      t, [](const Ticket& r) { return r.channel; }, one);
  double sept_tickets = t.where(tin("2024-09-01", "2024-09-30")).count();
  double aug_tickets = t.where(tin("2024-08-01", "2024-08-31")).count();
  std::string last_ticket_week = week_start("2024-09-30");
  double last_ticket_week_count =
      t.where([&](const Ticket& r) { return week_start(r.opened) == last_ticket_week; }).count();
  auto top_department = best_group(
      f, [](const Ledger& r) { return r.department; }, revenue);
  double q4 = f.where(fin("2024-10-01", "2024-12-31")).sum(revenue);
  double q3 = f.where(fin("2024-07-01", "2024-09-30")).sum(revenue);
  double expenses_2024 = f.where(fin("2024-01-01", "2024-12-31")).sum(expenses);
  double expenses_2023 = f.where(fin("2023-01-01", "2023-12-31")).sum(expenses);
  double retail_expenses = f.where([](const Ledger& r) { return r.department == "Retail"; }).sum(expenses);

  struct Case {
    std::string question;
    std::vector<std::string> figures;  // every one must appear in the answer
  };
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
    for (const std::string& figure : c.figures) ok = ok && answer.find(figure) != std::string::npos;
    right += ok ? 1 : 0;
    EXPECT_TRUE(ok) << c.question << "\nexpected: " << ::testing::PrintToString(c.figures) << "\nanswer: " << answer;
  }
  std::printf("analyst accuracy: %d of %zu answers carry the right figure\n", right, cases.size());
}

TEST_F(AnalystAccuracy, AReportIsBuiltFromRealQueries) {
  AnalystSetting setting{database, "org", data::Day{2026, 12, 20}, std::nullopt};
  Analyst analyst(setting, sources(), "Create a report from my latest sales data");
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
  EXPECT_EQ(body["components"][0]["value"], expected_number(total, "$"));
  const nlohmann::json* by_region = nullptr;
  for (const nlohmann::json& c : body["components"]) {
    if (c["type"] == "table" && c["title"].get<std::string>().find("by Region") != std::string::npos) by_region = &c;
  }
  ASSERT_NE(by_region, nullptr) << body.dump();
  EXPECT_EQ((*by_region)["rows"][0]["Region"], top.first);
  EXPECT_EQ((*by_region)["rows"][0]["Share"], expected_percent(top.second / total * 100));
  EXPECT_NE(body["insights"][0].get<std::string>().find(top.first), std::string::npos);
  EXPECT_FALSE(body["recommendations"].empty());
  // Every figure comes from a query that is kept to be shown.
  EXPECT_GE(draft->queries.size(), 3u);
}

TEST_F(AnalystAccuracy, FindingsFlagWhatACarefulAnalystWould) {
  // A small source of its own: a blank amount, one far outlier, and a month that collapses.
  std::vector<ordered> rows;
  for (int i = 0; i < 40; ++i) {
    std::string amount = i == 3 ? "" : i == 7 ? "100000" : std::to_string(100 + i % 5);
    std::string month = i < 30 ? "2024-01-1" + std::to_string(i % 9) : "2024-02-1" + std::to_string(i % 9);
    rows.push_back({{"Day", month}, {"Amount", amount}});
  }
  database->write([&](db::Connection& conn) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      repo::insert_document(conn, static_cast<int64_t>(5000 + i), repo::kIntegrationData, "f" + std::to_string(i),
                            {{"integration_id", "file_f"},
                             {"endpoint_id", "csv_f.csv"},
                             {"organisation_id", "org_f"},
                             {"raw_data", rows[i].dump()}},
                            "");
    }
  });
  DataSource source = sources()[0];
  source.id = "src:integration:file_f";
  source.name = "Payments";
  source.record_keys = {{"file_f", "csv_f.csv"}};
  DataSource pending = source;
  pending.id = "src:integration:crm:deals";
  pending.name = "CRM deals";
  pending.status = "pending";
  pending.record_keys.clear();
  AnalystSetting setting{database, "org_f", data::Day{2024, 3, 1}, std::nullopt};
  Analyst analyst(setting, {source, pending}, "Monthly payments amount");
  std::vector<std::string> titles;
  for (ToolRun run : {analyst.find_source(), analyst.read_columns(), analyst.run_query(), analyst.check_result()}) {
    for (const Finding& f : run.findings) titles.push_back(f.title);
  }
  auto has = [&](const std::string& title) { return std::find(titles.begin(), titles.end(), title) != titles.end(); };
  EXPECT_TRUE(has("1 row has no Amount")) << ::testing::PrintToString(titles);
  EXPECT_TRUE(has("1 outlier in Amount")) << ::testing::PrintToString(titles);
  EXPECT_TRUE(has("CRM deals has not synced yet")) << ::testing::PrintToString(titles);
  bool sudden = false;
  for (const std::string& t : titles) sudden = sudden || t.find("fell") != std::string::npos;
  EXPECT_TRUE(sudden) << ::testing::PrintToString(titles);
}

TEST_F(AnalystAccuracy, FollowUpsAndHonestRefusals) {
  nlohmann::json memory;
  ask("Total sales in March 2024", std::nullopt, &memory);
  auto previous = previous_reading(memory);
  ASSERT_TRUE(previous);
  Over<Sale> s{*sales};
  auto by_region = s.where([](const Sale& r) {
                      return between(r.date, "2024-03-01", "2024-03-31");
                    }).best([](const Sale& r) { return r.region; }, [](const Sale& r) { return r.amount; });
  std::string answer = ask("and by region?", previous);
  EXPECT_NE(answer.find(by_region.first), std::string::npos) << answer;
  EXPECT_NE(answer.find(expected_number(by_region.second, "$")), std::string::npos) << answer;

  std::string unknown = ask("What is the meaning of life?");
  EXPECT_NE(unknown.find("couldn't read"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("Amount"), std::string::npos) << unknown;
  std::string no_profit = ask("Total profit");
  EXPECT_NE(no_profit.find("profit"), std::string::npos) << no_profit;
  EXPECT_EQ(no_profit.find("$"), std::string::npos) << no_profit;
  std::string no_invoices = ask("How many invoices did we send?");
  EXPECT_NE(no_invoices.find("None of your data sources holds invoices"), std::string::npos) << no_invoices;
}

}  // namespace
}  // namespace velmora::agent
