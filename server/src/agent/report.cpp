#include "agent/report.h"

#include <cmath>
#include <cstdio>

#include "agent/analyst.h"
#include "agent/text.h"
#include "data/query.h"
#include "data/question.h"

namespace velmora::agent {

namespace {

using data::Aggregate;
using data::QueryPlan;
using nlohmann::json;

std::string percent(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", value);
  return buffer;
}

std::string day_text(const std::string& iso) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto day = data::parse_date_value(iso);
  if (!day) return iso;
  return std::to_string(day->day) + " " + kMonths[day->month - 1] + " " + std::to_string(day->year);
}

}  // namespace

std::optional<ReportDraft> build_report(db::Database& database, const data::TypedTable& table) {
  if (table.row_count == 0) return std::nullopt;
  data::TableRoles roles = data::main_roles(table);
  if (!roles.measure && !roles.date) return std::nullopt;
  ReportDraft draft;
  std::string unit = roles.measure ? roles.measure->unit : "";
  std::string measure_name = roles.measure ? roles.measure->name : "records";
  draft.title = table.source.name + " report";
  if (roles.date && !roles.date->first_date.empty()) {
    draft.period = day_text(roles.date->first_date) + " \xE2\x80\x93 " + day_text(roles.date->last_date);
  }
  json components = json::array();
  json insights = json::array();
  json recommendations = json::array();
  auto run = [&](const QueryPlan& plan) -> std::optional<data::QueryResult> {
    Result<data::QueryResult> result = data::run_query(database, table, plan);
    if (!result) return std::nullopt;
    draft.queries.push_back(result->query.display);
    return std::move(*result);
  };

  QueryPlan total;
  total.aggregate = roles.measure ? Aggregate::kSum : Aggregate::kCount;
  if (roles.measure) total.measure = roles.measure->sql;
  std::optional<data::QueryResult> totals = run(total);
  double grand = totals && totals->value ? *totals->value : 0;
  int64_t rows = totals ? totals->matched : table.row_count;
  if (roles.measure) {
    components.push_back({{"type", "metric"}, {"title", "Total " + measure_name}, {"value", figure_text(grand, unit)}});
    if (rows > 0) {
      components.push_back({{"type", "metric"},
                            {"title", "Average " + measure_name},
                            {"value", figure_text(grand / static_cast<double>(rows), unit)},
                            {"description", "per record"}});
    }
  }
  components.push_back({{"type", "metric"},
                        {"title", "Records"},
                        {"value", format_count(rows)},
                        {"description", table.truncated ? "stored of " + format_count(table.total_rows) + " in the file"
                                                        : "all stored rows"}});

  std::string summary = table.source.name + " holds " + format_count(rows) + " records" +
                        (draft.period.empty() ? "" : " from " + draft.period) +
                        (roles.measure ? ", with a total " + measure_name + " of " + figure_text(grand, unit) : "") +
                        ".";

  if (roles.dimension) {
    QueryPlan by = total;
    by.dimension = roles.dimension->sql;
    by.share = true;
    if (auto groups = run(by); groups && !groups->groups.empty()) {
      json rows_json = json::array();
      for (const data::Group& g : groups->groups) {
        rows_json.push_back({{roles.dimension->name, g.label.empty() ? "(blank)" : g.label},
                             {roles.measure ? "Total " + measure_name : "Records", figure_text(g.value, unit)},
                             {"Share", percent(g.share)}});
      }
      components.push_back(
          {{"type", "table"},
           {"title",
            (roles.measure ? "Total " + measure_name : std::string("Records")) + " by " + roles.dimension->name},
           {"columns", {roles.dimension->name, roles.measure ? "Total " + measure_name : "Records", "Share"}},
           {"rows", rows_json}});
      const data::Group& top = groups->groups.front();
      const data::Group& low = groups->groups.back();
      insights.push_back(top.label + " leads " + roles.dimension->name + " with " + figure_text(top.value, unit) +
                         " (" + percent(top.share) + " of the total).");
      if (groups->groups.size() > 1) {
        insights.push_back(low.label + " is the smallest " + roles.dimension->name + " at " +
                           figure_text(low.value, unit) + " (" + percent(low.share) + ").");
        if (top.share >= 40) {
          recommendations.push_back("Reduce the dependence on " + top.label + ": it brings " + percent(top.share) +
                                    " of the total, so a change there moves the whole result.");
        }
        recommendations.push_back("Look at what holds back " + low.label +
                                  " and whether it deserves more attention or less.");
      }
    }
  }
  if (roles.date) {
    QueryPlan trend = total;
    trend.date_column = roles.date->sql;
    trend.grain = data::Grain::kMonth;
    if (auto months = run(trend); months && !months->groups.empty()) {
      json rows_json = json::array();
      for (const data::Group& g : months->groups) {
        rows_json.push_back(
            {{"Month", g.label}, {roles.measure ? "Total " + measure_name : "Records", figure_text(g.value, unit)}});
      }
      components.push_back({{"type", "table"},
                            {"title", "By month"},
                            {"columns", {"Month", roles.measure ? "Total " + measure_name : "Records"}},
                            {"rows", rows_json}});
      if (months->groups.size() > 1) {
        const data::Group& last = months->groups.back();
        const data::Group& before = months->groups[months->groups.size() - 2];
        if (before.value != 0) {
          double change = (last.value - before.value) / std::fabs(before.value) * 100;
          insights.push_back("The latest month, " + last.label + ", came to " + figure_text(last.value, unit) + ", " +
                             (change >= 0 ? "up " : "down ") + percent(std::fabs(change)) + " on " + before.label +
                             ".");
          if (change <= -10) {
            recommendations.push_back("Find out why " + last.label + " fell " + percent(std::fabs(change)) +
                                      " against " + before.label + " before it becomes a trend.");
          } else if (change >= 10) {
            recommendations.push_back("Check what drove the " + percent(change) + " rise in " + last.label +
                                      " and whether it can be repeated.");
          }
        }
        const data::Group* best = &months->groups.front();
        for (const data::Group& g : months->groups) best = g.value > best->value ? &g : best;
        insights.push_back("The strongest month was " + best->label + " with " + figure_text(best->value, unit) + ".");
      }
    }
  }
  if (roles.measure && roles.measure->outliers > 0) {
    insights.push_back(format_count(roles.measure->outliers) + " " + measure_name +
                       " values lie far outside the usual range and may distort averages.");
    recommendations.push_back("Review the unusual " + measure_name +
                              " values: they may be errors or exceptional deals.");
  }
  if (roles.measure && roles.measure->missing > 0) {
    insights.push_back(format_count(roles.measure->missing) + " records have no " + measure_name + ".");
    recommendations.push_back("Fill in the missing " + measure_name +
                              " values at the source so the totals are complete.");
  }
  if (table.truncated) {
    insights.push_back("The figures cover the " + format_count(table.row_count) + " stored rows of " +
                       format_count(table.total_rows) + " in the file.");
    recommendations.push_back("Connect the system behind " + table.source.name +
                              " as an integration so every row is included.");
  }
  if (recommendations.empty())
    recommendations.push_back("Compare the next month's figures with these to see where the business is heading.");
  draft.body = {{"title", draft.title},     {"period", draft.period}, {"summary", summary},
                {"components", components}, {"insights", insights},   {"recommendations", recommendations}};
  return draft;
}

}  // namespace velmora::agent
