#include "agent/investigate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "agent/analyst.h"
#include "agent/text.h"
#include "data/query_repo.h"
#include "data/typed_tables.h"
#include "insights/insights_repo.h"
#include "insights/investigation.h"
#include "util/json_text.h"

namespace velmora::agent {

namespace {

using data::Aggregate;
using data::Column;
using data::QueryPlan;
using nlohmann::json;

constexpr const char* kToolFindInsight = "find_insight";
constexpr const char* kToolRerunQuery = "rerun_query";
constexpr const char* kToolBreakDown = "break_down";
constexpr int64_t kMaxGroups = 30;

std::string percent(double fraction) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", std::fabs(fraction) * 100);
  return buffer;
}

std::string signed_figure(double value, const std::string& unit) {
  return (value >= 0 ? "+" : "-") + figure_text(std::fabs(value), unit);
}

struct Shift {
  std::string key;     // integration id
  std::string column;  // the measure's field name
  data::Day last;      // the last day of the week the insight measured
};

// "shift:{key}:{column}:{YYYY-MM-DD}"
std::optional<Shift> shift_of(const std::string& fingerprint) {
  if (fingerprint.rfind("shift:", 0) != 0) return std::nullopt;
  std::size_t last_colon = fingerprint.rfind(':');
  std::size_t key_end = fingerprint.find(':', 6);
  if (last_colon == std::string::npos || key_end == std::string::npos || key_end >= last_colon) return std::nullopt;
  auto day = data::parse_date_value(fingerprint.substr(last_colon + 1));
  if (!day) return std::nullopt;
  return Shift{fingerprint.substr(6, key_end - 6), fingerprint.substr(key_end + 1, last_colon - key_end - 1), *day};
}

struct Found {
  json insight;
  Shift shift;
  data::TypedTable table;
  const Column* measure = nullptr;
  const Column* date = nullptr;
};

std::optional<Found> find(const db::Store& store, const std::string& organisation_id, const std::string& title) {
  for (json& insight : insights::list_insights(store, organisation_id, 200)) {
    if (json_text(insight, "title") != title) continue;
    auto shift = shift_of(json_text(insight, "fingerprint"));
    if (!shift) return std::nullopt;
    for (const data::SourceRef& ref : data::stored_sources(store.database, organisation_id)) {
      if (ref.record_keys.empty() || ref.record_keys.front().first != shift->key) continue;
      auto table = data::typed_table(store.database, organisation_id, ref);
      if (!table) return std::nullopt;
      Found found{std::move(insight), *shift, std::move(*table)};
      for (const Column& c : found.table.columns) {
        if (!found.measure && c.kind == data::ColumnKind::kNumber && c.name == shift->column) found.measure = &c;
        if (!found.date && c.kind == data::ColumnKind::kDate && !c.last_date.empty()) found.date = &c;
      }
      if (!found.measure || !found.date) return std::nullopt;
      return found;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

QueryPlan week_plan(const Found& f) {
  QueryPlan plan;
  plan.aggregate = Aggregate::kSum;
  plan.measure = f.measure->sql;
  plan.date_column = f.date->sql;
  int64_t end = f.shift.last.serial();
  plan.range = data::DateRange{data::Day::from_serial(end - 6), f.shift.last, "the last 7 days"};
  plan.previous =
      data::DateRange{data::Day::from_serial(end - 13), data::Day::from_serial(end - 7), "the 7 days before"};
  return plan;
}

std::string range_text(const data::DateRange& range) { return range.from.iso() + " to " + range.to.iso(); }

struct Breakdown {
  const Column* column = nullptr;
  std::vector<std::tuple<std::string, double, double>> groups;  // label, before, now
  double explained = 0;                                         // the largest group's share of the change
};

// The grouping column one of whose values carries the largest part of the change.
Breakdown break_down(db::Database& database, const Found& f, double total_change, std::vector<std::string>& queries) {
  Breakdown best;
  for (const Column& c : f.table.columns) {
    if ((c.kind != data::ColumnKind::kText && c.kind != data::ColumnKind::kBoolean) || c.distinct < 2 ||
        c.distinct > kMaxGroups)
      continue;
    QueryPlan now = week_plan(f);
    QueryPlan before = now;
    now.previous.reset();
    before.range = before.previous;
    before.previous.reset();
    now.dimension = before.dimension = c.sql;
    auto a = data::run_query(database, f.table, now);
    auto b = data::run_query(database, f.table, before);
    if (!a || !b) continue;
    queries.push_back(a->query.display);
    std::map<std::string, std::pair<double, double>> by;
    for (const data::Group& g : b->groups) by[g.label].first = g.value;
    for (const data::Group& g : a->groups) by[g.label].second = g.value;
    Breakdown candidate;
    candidate.column = &c;
    for (const auto& [label, values] : by) {
      candidate.groups.emplace_back(label.empty() ? "(blank)" : label, values.first, values.second);
      if (total_change != 0) {
        double share = (values.second - values.first) / total_change;
        candidate.explained = std::max(candidate.explained, share);
      }
    }
    std::sort(candidate.groups.begin(), candidate.groups.end(), [](const auto& x, const auto& y) {
      return std::fabs(std::get<2>(x) - std::get<1>(x)) > std::fabs(std::get<2>(y) - std::get<1>(y));
    });
    if (!best.column || candidate.explained > best.explained) best = std::move(candidate);
  }
  return best;
}

}  // namespace

std::optional<ComposedAnswer> investigate_insight(
    const std::string& message, const WorkspaceSnapshot& workspace, const InvestigationTool& run_tool,
    const std::function<void(const std::vector<std::string>&)>& announce) {
  if (!workspace.store || message.rfind(insights::kInvestigationOpening, 0) != 0) return std::nullopt;
  std::size_t start = std::string(insights::kInvestigationOpening).size();
  std::size_t end = message.find("\".", start);
  if (end == std::string::npos) return std::nullopt;
  std::string title = message.substr(start, end - start);
  const db::Store& store = *workspace.store;
  std::optional<Found> found = find(store, workspace.organisation_id, title);
  if (!found) return std::nullopt;
  announce({kToolFindInsight, kToolRerunQuery, kToolBreakDown});
  run_tool(kToolFindInsight, {{"title", title}}, [&] {
    ToolRun run;
    run.summary = "Found the insight's query over " + found->table.source.name;
    return run;
  });

  const Found& f = *found;
  const std::string& unit = f.measure->unit;
  std::string measure = f.measure->name;
  std::string source = json_text(f.insight, "source_label");
  if (source.empty()) source = f.table.source.name;
  QueryPlan plan = week_plan(f);
  std::optional<data::QueryResult> result;
  std::vector<std::string> queries;
  run_tool(kToolRerunQuery, {{"source", source}}, [&] {
    ToolRun run;
    auto ran = data::run_query(store.database, f.table, plan);
    run.ok = ran.ok();
    if (ran) {
      result = std::move(*ran);
      queries.push_back(result->query.display);
      run.summary = "Ran the insight's query again over " + source;
    } else {
      run.error = ran.error();
    }
    return run;
  });
  ComposedAnswer out;
  if (!result || !result->current || !result->previous) {
    out.text = "I could not re-run the query behind \xE2\x80\x9C" + title + "\xE2\x80\x9D: " + source + " has no " +
               measure + " in those two weeks any more.";
    return out;
  }
  double now = *result->current, before = *result->previous;
  double change = before != 0 ? (now - before) / std::fabs(before) : 0;
  json evidence = json::parse(json_text(f.insight, "evidence_json"), nullptr, false);
  double recorded =
      evidence.is_object() && evidence.value("change", json()).is_number() ? evidence["change"].get<double>() : change;
  bool holds = before != 0 && (change < 0) == (recorded < 0) && std::fabs(change) >= std::fabs(recorded) / 2;
  std::string week = range_text(*plan.range), prior = range_text(*plan.previous);
  std::string text = std::string(holds ? "**The change still holds.** " : "**The change no longer holds.** ") +
                     "Total " + measure + " in " + source + " was **" + figure_text(now, unit) + "** from " + week +
                     ", against " + figure_text(before, unit) + " from " + prior + " (" +
                     (change < 0 ? "down " : "up ") + percent(change) + ", " + signed_figure(now - before, unit) + ").";
  if (!holds) text += " When the insight was found, the change was " + percent(recorded) + ".";

  Breakdown parts;
  run_tool(kToolBreakDown, {{"source", source}}, [&] {
    ToolRun run;
    parts = break_down(store.database, f, now - before, queries);
    run.summary = parts.column ? "Broke the change down by " + parts.column->name : "No column to break it down by";
    return run;
  });
  json components = json::array({
      {{"type", "metric"}, {"title", "Last 7 days"}, {"value", figure_text(now, unit)}, {"description", week}},
      {{"type", "metric"}, {"title", "7 days before"}, {"value", figure_text(before, unit)}, {"description", prior}},
      {{"type", "metric"}, {"title", "Change"}, {"value", (change < 0 ? "-" : "+") + percent(change)}},
  });
  if (parts.column && !parts.groups.empty()) {
    const auto& [label, was, is] = parts.groups.front();
    text += "\n\nBy " + parts.column->name + ", most of it comes from **" + label + "**: " + figure_text(was, unit) +
            " \xE2\x86\x92 " + figure_text(is, unit) + " (" + signed_figure(is - was, unit) + ").\n\n| " +
            table_cell(parts.column->name) + " | 7 days before | Last 7 days | Change |\n|---|---:|---:|---:|\n";
    json rows = json::array();
    for (std::size_t i = 0; i < parts.groups.size() && i < 8; ++i) {
      const auto& [g, b, n] = parts.groups[i];
      text += "| " + table_cell(g) + " | " + figure_text(b, unit) + " | " + figure_text(n, unit) + " | " +
              signed_figure(n - b, unit) + " |\n";
      rows.push_back({{parts.column->name, g},
                      {"7 days before", figure_text(b, unit)},
                      {"Last 7 days", figure_text(n, unit)},
                      {"Change", signed_figure(n - b, unit)}});
    }
    components.push_back({{"type", "table"},
                          {"title", "Change by " + parts.column->name},
                          {"columns", {parts.column->name, "7 days before", "Last 7 days", "Change"}},
                          {"rows", rows}});
  } else {
    text += "\n\n" + source + " has no column to break the change down by.";
  }
  std::vector<std::string> follow_ups = {
      "Show the daily trend of " + measure + " in " + source,
      parts.column ? "What is the total " + measure + " by " + parts.column->name + " in " + source + "?"
                   : "What is the average " + measure + " in " + source + "?"};
  text += "\n\n**Next:**\n- " + follow_ups[0] + "\n- " + follow_ups[1];
  std::string shown;
  for (const std::string& q : queries) shown += (shown.empty() ? "" : "\n\n") + q;
  components.push_back({{"type", "text"}, {"title", "Query"}, {"content", shown}, {"collapsed", true}});
  out.text = text + "\n\n_The queries I ran are shown under the answer._";
  out.rich_response = {{"title", title}, {"summary", source}, {"components", components}};
  out.sources = json::array({{{"name", source}}});
  out.interaction = {{"kind", "choice"}, {"question", "Where next?"}, {"options", follow_ups}};
  return out;
}

}  // namespace velmora::agent
