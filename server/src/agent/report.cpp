/*
 * Builds a report draft from one typed table by choosing columns, running query plans against them
 * and writing each result as JSON components and sentences. The main measure from main_roles
 * leads, and the table's other usable number columns fill the remaining places. Plans go through
 * one local helper, which also records the text of those that succeed. Totals come first, then a
 * breakdown by one grouping column, then trends over time, and last the findings on outliers,
 * missing values and truncation. A section whose query gives nothing is left out, and the draft is
 * still returned.
 */
#include "agent/report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "agent/analyst.h"
#include "agent/text.h"
#include "data/query_repo.h"
#include "data/question.h"

namespace velmora::agent {

namespace {

using data::Aggregate;
using data::Column;
using data::ColumnKind;
using data::Grain;
using data::QueryPlan;
using nlohmann::json;

// Counts the main measure too, so at most two further columns join it.
constexpr std::size_t kMeasures = 3;
// Limits charts only; the tables beside them list each group the query returned.
constexpr std::size_t kChartPoints = 12;
// Applies to the fallback search for a grouping column in build_report; a dimension that
// main_roles supplies is not held to it.
constexpr int64_t kMaxGroups = 50;
constexpr double kNotableChange = 10;  // percent between two complete periods worth naming

std::string percent(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", value);
  return buffer;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Matches anywhere inside the name, so "price" is found in "Unit_Price". The words must be given
// in lower case, because only the name is lowered before the search.
bool has_word(const std::string& name, std::initializer_list<const char*> words) {
  std::string l = lower(name);
  for (const char* w : words) {
    if (l.find(w) != std::string::npos) return true;
  }
  return false;
}

const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Gives "5 Mar 2024" for 2024-03-05, and hands back the text unchanged when it doesn't parse as a
// date, so a label is not lost.
std::string day_text(const std::string& iso) {
  auto day = data::parse_date_value(iso);
  if (!day) return iso;
  return std::to_string(day->day) + " " + kMonthNames[day->month - 1] + " " + std::to_string(day->year);
}

// Tells columns that identify or number a record from real quantities, so that keys and calendar
// parts are not totalled. The name is tried first, then the values.
bool id_like(const data::TypedTable& table, const Column& c) {
  std::string l = lower(c.name);
  auto ends = [&](const std::string& tail) {
    return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (l == "id" || ends("_id") || ends(" id") || l == "uid" || l == "pid") return true;
  if (l == "year" || l == "month" || l == "day" || l == "week" || ends("number") || ends("_no") || ends("zip"))
    return true;
  // Finds a running number by its values: unique in each row, whole at both ends and without gaps.
  // With 500 rows from 1 to 500, 500 - 1 + 1 equals the 500 distinct values. Tables of 20 rows or
  // fewer are exempt, since a short run of real quantities can look the same by chance.
  return c.kind == ColumnKind::kNumber && c.distinct == table.row_count && table.row_count > 20 && c.min >= 0 &&
         std::floor(c.min) == c.min && std::floor(c.max) == c.max && c.max - c.min + 1 == c.distinct;
}

// Sums only mean something for amounts and counts; levels (temperatures, prices, rates, scores)
// are averaged.
bool additive(const Column& c) {
  if (c.unit == "%") return false;
  // These words are tested before the unit and before the list of amounts, so a price with a
  // currency unit is averaged, and so is "average sales". Moving this test down would turn both
  // into totals.
  if (has_word(c.name, {"price", "rate",    "temp",     "score",     "rating", "age",  "avg",      "average",
                        "mean",  "percent", "ratio",    "margin",    "speed",  "wind", "humidity", "pressure",
                        "level", "index",   "latitude", "longitude", "lat",    "lon"})) {
    return false;
  }
  // Any unit other than the percent sign counts as an amount once the level words are ruled out.
  if (!c.unit.empty()) return true;
  // A column with no unit and no word from this list is averaged.
  return has_word(c.name,
                  {"amount",   "revenue",  "sales",  "sale",  "total",  "cost",   "spend",         "profit", "income",
                   "quantity", "qty",      "units",  "count", "orders", "volume", "precipitation", "rain",   "snow",
                   "visits",   "sessions", "clicks", "value", "paid",   "fee",    "tax",           "hours"});
}

// Points into the table's own columns, so it must not outlive the table. The trend section also
// makes one with a null column to stand for a plain record count; what() and plan() dereference
// the column and must not be called on that one.
struct Measure {
  const Column* column;
  bool sum;
  std::string what() const { return (sum ? "Total " : "Average ") + column->name; }
  // Sets only the aggregate and the measure; callers add a dimension or a date column and grain to
  // the copy they get.
  QueryPlan plan() const {
    QueryPlan s;
    s.aggregate = sum ? Aggregate::kSum : Aggregate::kAverage;
    s.measure = column->sql;
    return s;
  }
};

// Which grain a span of days reads best in: weeks for a quarter or less, quarters beyond three
// years, months otherwise.
Grain grain_for(int64_t days) {
  // Three calendar months in a row span at most 92 days. The upper limit is 3 * 366 = 1098 days,
  // and a span of exactly 1098 still reads in months.
  if (days <= 92) return Grain::kWeek;
  if (days > 3 * 366) return Grain::kQuarter;
  return Grain::kMonth;
}

const char* grain_word(Grain grain) {
  switch (grain) {
    case Grain::kWeek: return "week";
    case Grain::kQuarter: return "quarter";
    default: return "month";
  }
}

// First and last day of the period a trend label names ("2024-03", "2024-Q1", a week's Monday).
std::optional<std::pair<data::Day, data::Day>> period_bounds(const std::string& label, Grain grain) {
  if (grain == Grain::kWeek) {
    auto start = data::parse_date_value(label);
    if (!start) return std::nullopt;
    // Both ends are inclusive, so a week ends six days after its Monday.
    return std::make_pair(*start, data::Day::from_serial(start->serial() + 6));
  }
  // Guards the fixed positions read below: in "2024-Q1" the letter is at index 5 and the quarter's
  // digit at index 6.
  if (label.size() < 7) return std::nullopt;
  int year = std::atoi(label.substr(0, 4).c_str());
  int first_month = 0, months = 0;
  if (grain == Grain::kQuarter && label[5] == 'Q') {
    // Quarter 3 gives 2 * 3 + 1 = 7, so it starts in July.
    first_month = (label[6] - '1') * 3 + 1;
    months = 3;
  } else if (grain == Grain::kMonth) {
    first_month = std::atoi(label.substr(5, 2).c_str());
    months = 1;
  }
  auto start = data::make_day(year, first_month, 1);
  if (!start) return std::nullopt;
  // Steps to the first day of the following period and then back one day, which copes with months
  // of different length: for "2024-02" that is 1 March less a day, 29 February.
  data::Day last = data::add_months(*start, months);
  return std::make_pair(*start, data::Day::from_serial(last.serial() - 1));
}

// Turns "2024-03" into "Mar 2024" and "2024-Q1" into "Q1 2024". A month or quarter label of
// another shape is shown as it came.
std::string period_name(const std::string& label, Grain grain) {
  if (grain == Grain::kWeek) return "the week of " + day_text(label);
  if (grain == Grain::kMonth && label.size() == 7) {
    int month = std::atoi(label.substr(5, 2).c_str());
    if (month >= 1 && month <= 12) return std::string(kMonthNames[month - 1]) + " " + label.substr(0, 4);
  }
  if (grain == Grain::kQuarter && label.size() == 7) return label.substr(5) + " " + label.substr(0, 4);
  return label;
}

// Takes at most kChartPoints groups, from the end of the list when latest is set and from its
// start otherwise. Trends want the most recent periods, breakdowns the first groups.
json chart_of(const std::string& title, const std::vector<data::Group>& groups, bool latest) {
  json points = json::array();
  // With 30 groups and latest set, start is 18 and points 18 to 29 are drawn. The size test comes
  // first because the unsigned subtraction would wrap on a shorter list.
  std::size_t start = latest && groups.size() > kChartPoints ? groups.size() - kChartPoints : 0;
  for (std::size_t i = start; i < groups.size() && points.size() < kChartPoints; ++i)
    points.push_back({{"label", groups[i].label.empty() ? "(blank)" : groups[i].label}, {"value", groups[i].value}});
  return {{"type", "chart"}, {"title", title}, {"data", points}};
}

}  // namespace

std::optional<ReportDraft> build_report(db::Database& database, const data::TypedTable& table) {
  if (table.row_count == 0) return std::nullopt;
  // The analyst's main measure first, then the table's other measures.
  data::TableRoles roles = data::main_roles(table);
  std::vector<Measure> measures;
  // The main measure is taken as main_roles chose it, without the id_like test that the other
  // columns must pass.
  if (roles.measure) measures.push_back({roles.measure, additive(*roles.measure)});
  for (const Column& c : table.columns) {
    if (measures.size() == kMeasures) break;
    // Comparing addresses keeps the main measure from being added twice. A column with no value in
    // any row is passed over because it has nothing to total or average.
    if (&c == roles.measure || c.kind != ColumnKind::kNumber || id_like(table, c) || c.missing == table.row_count)
      continue;
    measures.push_back({&c, additive(c)});
  }
  const Column* date = roles.date;
  const Column* dimension = roles.dimension;
  for (const Column& c : table.columns) {
    if (dimension) break;
    // Used when main_roles names no dimension: the first text or yes/no column whose values
    // repeat. A single value gives nothing to compare, and a value per row would make each group
    // one record.
    if ((c.kind == ColumnKind::kText || c.kind == ColumnKind::kBoolean) && c.distinct > 1 && c.distinct <= kMaxGroups &&
        c.distinct < table.row_count) {
      dimension = &c;
      break;
    }
  }
  // A date column alone is enough, since records can still be counted per period.
  if (measures.empty() && !date) return std::nullopt;

  ReportDraft draft;
  draft.title = table.source.name + " report";
  if (date && !date->first_date.empty()) {
    draft.period = day_text(date->first_date) + " \xE2\x80\x93 " + day_text(date->last_date);
  }
  json components = json::array();
  json insights = json::array();
  json recommendations = json::array();
  // A failed query becomes an empty result, so callers skip that part and the report goes on. Only
  // queries that succeeded are listed in the draft, in the order they ran.
  auto run = [&](const QueryPlan& plan) -> std::optional<data::QueryResult> {
    Result<data::QueryResult> result = data::run_query(database, table, plan);
    if (!result) return std::nullopt;
    draft.queries.push_back(result->query.display);
    return std::move(*result);
  };

  // The overview: how many records, and each measure over all of them.
  QueryPlan count;
  std::optional<data::QueryResult> counted = run(count);
  // Falls back on the table's stored row count when the counting query fails or returns no value.
  int64_t rows = counted && counted->value ? static_cast<int64_t>(*counted->value) : table.row_count;
  std::string overview;
  for (const Measure& m : measures) {
    std::optional<data::QueryResult> all = run(m.plan());
    if (!all || !all->value) continue;
    std::string value = figure_text(*all->value, m.column->unit);
    components.push_back({{"type", "metric"}, {"title", m.what()}, {"value", value}, {"description", "all records"}});
    // Collects the phrases that follow the semicolon in the summary. A measure without a value is
    // skipped above, so it has neither a metric nor a phrase here.
    overview += (overview.empty() ? "" : ", ") + lower(m.what()) + " " + value;
  }
  components.push_back({{"type", "metric"},
                        {"title", "Records"},
                        {"value", format_count(rows)},
                        {"description", table.truncated ? "stored of " + format_count(table.total_rows) + " in the file"
                                                        : "all stored rows"}});
  std::string summary = table.source.name + " holds " + format_count(rows) + " records" +
                        (draft.period.empty() ? "" : " from " + draft.period) +
                        (overview.empty() ? "" : "; " + overview) + ".";

  // The main measure across the values of one grouping column.
  if (dimension && !measures.empty()) {
    // Only the first measure is broken down by group; the others appear as metrics and trends.
    const Measure& m = measures.front();
    QueryPlan by = m.plan();
    by.dimension = dimension->sql;
    by.share = m.sum;
    // With one group the highest and the lowest would be the same, so no breakdown is written.
    if (std::optional<data::QueryResult> groups = run(by); groups && groups->groups.size() > 1) {
      std::string unit = m.column->unit;
      std::string title = m.what() + " by " + dimension->name;
      json columns = json::array({dimension->name, m.what()});
      if (m.sum) columns.push_back("Share");
      json rows_json = json::array();
      for (const data::Group& g : groups->groups) {
        json row{{dimension->name, g.label.empty() ? "(blank)" : g.label}, {m.what(), figure_text(g.value, unit)}};
        // A share of the whole makes sense for a sum only, so an average has neither this cell nor
        // the column heading.
        if (m.sum) row["Share"] = percent(g.share);
        rows_json.push_back(row);
      }
      components.push_back(chart_of(title, groups->groups, false));
      components.push_back({{"type", "table"}, {"title", title}, {"columns", columns}, {"rows", rows_json}});
      // Relies on the query returning groups from the highest value to the lowest; nothing here
      // sorts them.
      const data::Group& top = groups->groups.front();
      const data::Group& bottom = groups->groups.back();
      insights.push_back(top.label + " has the highest " + lower(m.what()) + " (" + figure_text(top.value, unit) +
                         (m.sum ? ", " + percent(top.share) + " of the total" : "") + "); " + bottom.label +
                         " the lowest (" + figure_text(bottom.value, unit) + ").");
    }
  }

  // Each measure over time, in the grain that fits the span; changes only between the two latest
  // complete periods, so a month that has only begun is never compared with a whole one.
  if (date && !date->first_date.empty()) {
    auto first = data::parse_date_value(date->first_date);
    auto last = data::parse_date_value(date->last_date);
    // Months are the default when either end of the date range can't be parsed.
    Grain grain = first && last ? grain_for(last->serial() - first->serial()) : Grain::kMonth;
    std::string word = grain_word(grain);
    std::vector<Measure> over_time = measures;
    // Without measures the trend counts records. This goes into a copy, so the measures list
    // itself holds no null column.
    if (over_time.empty()) over_time.push_back({nullptr, true});
    for (const Measure& m : over_time) {
      QueryPlan trend = m.column ? m.plan() : QueryPlan{};
      std::string what = m.column ? m.what() : "Records";
      trend.date_column = date->sql;
      trend.grain = grain;
      std::optional<data::QueryResult> periods = run(trend);
      if (!periods || periods->groups.empty()) continue;
      std::string unit = m.column ? m.column->unit : "";
      // Holds the periods that lie wholly between the first and last dates in the data. For data
      // from 15 January to 10 June 2024, a span of 147 days read in months, February to May are
      // complete while January and June are not. If either date fails to parse, none counts as
      // complete.
      std::vector<data::Group> complete;
      for (const data::Group& g : periods->groups) {
        auto bounds = period_bounds(g.label, grain);
        if (bounds && first && last && bounds->first.serial() >= first->serial() &&
            bounds->second.serial() <= last->serial())
          complete.push_back(g);
      }
      std::string title = what + " by " + word;
      json rows_json = json::array();
      for (const data::Group& g : periods->groups) {
        // Matched by label, which names the period within one trend; the rest are marked partial
        // in the table.
        bool whole =
            std::any_of(complete.begin(), complete.end(), [&](const data::Group& c) { return c.label == g.label; });
        rows_json.push_back({{"Period", period_name(g.label, grain) + (whole ? "" : " (partial)")},
                             {what, figure_text(g.value, unit)}});
      }
      components.push_back(chart_of(title, periods->groups, true));
      components.push_back({{"type", "table"}, {"title", title}, {"columns", {"Period", what}}, {"rows", rows_json}});
      if (complete.size() >= 2) {
        // Depends on the trend arriving oldest first, an order that the filter above preserves.
        const data::Group& now = complete.back();
        const data::Group& before = complete[complete.size() - 2];
        // A change from zero has no percentage, so the comparison is left out.
        if (before.value != 0) {
          // Dividing by the absolute value keeps the sign in step with the direction when the base
          // is negative: from -50 to -25 gives 25 / 50 * 100, up 50.0%.
          double change = (now.value - before.value) / std::fabs(before.value) * 100;
          insights.push_back(what + " in " + period_name(now.label, grain) + ", the latest complete " + word +
                             ", was " + figure_text(now.value, unit) + ", " + (change >= 0 ? "up " : "down ") +
                             percent(std::fabs(change)) + " on " + period_name(before.label, grain) + " (" +
                             figure_text(before.value, unit) + ").");
          // Rises and falls count alike, and a change of exactly 10 percent qualifies.
          if (std::fabs(change) >= kNotableChange) {
            recommendations.push_back("Look at the days behind the " + percent(std::fabs(change)) + " " +
                                      (change >= 0 ? "rise" : "fall") + " of " + lower(what) + " in " +
                                      period_name(now.label, grain) + " to see whether it continues.");
          }
        }
        // Both start at the first complete period and move only on a strictly larger or smaller
        // value. Ties therefore keep the earlier period, and when all values are equal the two
        // pointers still agree and no range is reported.
        const data::Group* high = &complete.front();
        const data::Group* low = &complete.front();
        for (const data::Group& g : complete) {
          high = g.value > high->value ? &g : high;
          low = g.value < low->value ? &g : low;
        }
        if (high != low) {
          insights.push_back("Across complete " + word + "s, " + lower(what) + " ranged from " +
                             figure_text(low->value, unit) + " in " + period_name(low->label, grain) + " to " +
                             figure_text(high->value, unit) + " in " + period_name(high->label, grain) + ".");
        }
      } else if (periods->groups.size() >= 2) {
        // Said only when there are several periods but too few whole ones; a single period passes
        // without remark.
        insights.push_back("The data holds fewer than two complete " + word + "s, so no " + word +
                           " is compared with another.");
      }
    }
  }

  // What the checks of the data found, with the step each calls for.
  for (const Measure& m : measures) {
    const Column& c = *m.column;
    if (c.outliers > 0) {
      // The range quoted is the one between the column's q1 and q3.
      insights.push_back(plural(c.outliers, c.name + " value lies", c.name + " values lie") +
                         " far outside the usual range of " + figure_text(c.q1, c.unit) + " to " +
                         figure_text(c.q3, c.unit) + ".");
      recommendations.push_back("Check the " +
                                plural(c.outliers, "unusual " + c.name + " value", "unusual " + c.name + " values") +
                                " at the source: each is either a real event or an entry error.");
    }
    if (c.missing > 0) {
      insights.push_back(plural(c.missing, "record has", "records have") + " no " + c.name + ".");
      recommendations.push_back("Fill in the missing " + c.name + " values at the source so the figures are complete.");
    }
  }
  if (table.truncated) {
    insights.push_back("The figures cover the " + format_count(table.row_count) + " stored rows of " +
                       format_count(table.total_rows) + " in the file.");
    recommendations.push_back("Connect the system behind " + table.source.name +
                              " as an integration so every row is included.");
  }
  // Keeps the list from being empty when no check and no trend called for a step.
  if (recommendations.empty())
    recommendations.push_back("Run this report again when new " + table.source.name +
                              " data arrives to see whether these figures hold.");
  draft.body = {{"title", draft.title},     {"period", draft.period}, {"summary", summary},
                {"components", components}, {"insights", insights},   {"recommendations", recommendations}};
  return draft;
}

}  // namespace velmora::agent
