/*
 * Takes the chat message that opens an investigation, finds the stored insight with the title it
 * quotes, and repeats that insight's check on current data. Control enters at investigate_insight,
 * which calls find to gather the insight, its parsed fingerprint and its typed table into a Found,
 * then hands this to one checker chosen by the fingerprint's kind. The checkers do their queries
 * inside run_tool callbacks and carry the figures out through captured variables, so a callback
 * has to finish before run_tool returns. Each yields a Check, which investigate_insight turns into
 * the final text, blocks, follow-ups and list of queries.
 */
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
#include "usage/usage_repo.h"
#include "util/json_text.h"
#include "util/time_util.h"

namespace velmora::agent {

namespace {

using data::Aggregate;
using data::Column;
using data::QueryPlan;
using nlohmann::json;

// These names are used twice, in the announce list and in the run_tool calls, so both have to come
// from the same constants to stay matched.
constexpr const char* kToolFindInsight = "find_insight";
constexpr const char* kToolRerunQuery = "rerun_query";
constexpr const char* kToolBreakDown = "break_down";
constexpr const char* kToolCheckSync = "check_sync";
constexpr const char* kToolReadUsage = "read_usage";
// Upper limit on distinct values for a grouping column; beyond it a breakdown would scatter the
// change over too many rows.
constexpr int64_t kMaxGroups = 30;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kStaleMs = 2 * kDayMs;  // the feed's own rule for a source that stopped syncing

// Takes a fraction and drops its sign: 0.1234 and -0.1234 both give "12.3%". Callers add "up",
// "down", "+" or "-" themselves.
std::string percent(double fraction) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", std::fabs(fraction) * 100);
  return buffer;
}

// The sign is written first and the figure formatted from the absolute value, so a unit placed
// before the number cannot end up ahead of the minus. Zero counts as positive and gets a "+".
std::string signed_figure(double value, const std::string& unit) {
  return (value >= 0 ? "+" : "-") + figure_text(std::fabs(value), unit);
}

// An empty description leaves the key out of the block altogether, instead of sending an empty
// string.
json metric(const std::string& title, const std::string& value, const std::string& description = "") {
  json block{{"type", "metric"}, {"title", title}, {"value", value}};
  if (!description.empty()) block["description"] = description;
  return block;
}

// What a feed insight's fingerprint names: "shift:{key}:{column}:{YYYY-MM-DD}",
// "outlier:{key}:{column}:{value}", "stale:{key}:{YYYY-MM-DD}", "usage:{YYYY-MM}:{80|95}".
// The key and the last part hold no colon; a column name may.
struct Fingerprint {
  std::string kind;
  std::string key;
  std::string column;
  std::string last;
};

// Splits from both ends, because only the column may contain colons. "outlier:crm:Amount:
// net:5000" gives kind "outlier", key "crm", column "Amount: net" and last "5000". For
// "usage:2024-05:80" the colon after the key is also the last one, so the column stays empty.
std::optional<Fingerprint> read_fingerprint(const std::string& text) {
  std::size_t kind_end = text.find(':');
  std::size_t last_colon = text.rfind(':');
  // Fewer than two colons cannot hold a kind, a key and a last part. Passing this test also
  // guarantees that the search for key_end below finds a colon.
  if (kind_end == std::string::npos || last_colon == kind_end) return std::nullopt;
  Fingerprint f{text.substr(0, kind_end), "", "", text.substr(last_colon + 1)};
  std::size_t key_end = text.find(':', kind_end + 1);
  f.key = text.substr(kind_end + 1, key_end - kind_end - 1);
  if (key_end < last_colon) f.column = text.substr(key_end + 1, last_colon - key_end - 1);
  bool with_column = f.kind == "shift" || f.kind == "outlier";
  // The last comparison rejects a mismatch in either direction: a shift or outlier without a
  // column, and another kind that carries one.
  if (f.key.empty() || f.last.empty() || with_column == f.column.empty()) return std::nullopt;
  return f;
}

// The insight as the feed stored it, and the typed table of its source when it has one.
struct Found {
  json insight;
  Fingerprint fingerprint;
  std::string title;
  std::string source;  // the insight's source label, else the table's name
  std::optional<data::TypedTable> table;
  // Both pointers refer to elements of this object's own table, so a copied Found would still
  // point into the original's columns. Pass it by reference, or move it as find does on return.
  const Column* measure = nullptr;  // shift and outlier
  const Column* date = nullptr;
};

// The evidence is stored as JSON text inside the insight. Parsing runs with exceptions off, so
// broken or missing text becomes an empty object and the lookups made on it use their fallbacks.
json evidence_of(const Found& f) {
  json evidence = json::parse(json_text(f.insight, "evidence_json"), nullptr, false);
  return evidence.is_object() ? evidence : json::object();
}

// Only a real JSON number is accepted; a number stored as a string yields the fallback, as does a
// missing key.
double number_in(const json& object, const char* key, double fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Looks through up to 200 listed insights for an exact title match, and the first match decides:
// if its fingerprint or table cannot support a check, the result is empty and later insights with
// the same title are not tried. On success the fields that the kind's checker dereferences without
// testing are set, namely table and measure for an outlier, and date as well for a shift.
std::optional<Found> find(const db::Store& store, const std::string& organisation_id, const std::string& title) {
  for (json& insight : insights::list_insights(store, organisation_id, 200)) {
    if (json_text(insight, "title") != title) continue;
    auto fingerprint = read_fingerprint(json_text(insight, "fingerprint"));
    if (!fingerprint) return std::nullopt;
    Found found;
    // The fingerprint was read before this move; from here on the insight has to be read through
    // found.insight, as the loop variable has been emptied.
    found.insight = std::move(insight);
    found.fingerprint = *fingerprint;
    found.title = title;
    found.source = json_text(found.insight, "source_label");
    // Usage concerns the workspace rather than a data source, so it needs no table and source may
    // remain empty.
    if (fingerprint->kind == "usage") return found;
    for (const data::SourceRef& ref : data::stored_sources(store.database, organisation_id)) {
      // A source is recognised by the first of its record keys, which has to equal the key in the
      // fingerprint.
      if (ref.record_keys.empty() || ref.record_keys.front().first != fingerprint->key) continue;
      found.table = data::typed_table(store.database, organisation_id, ref);
      break;
    }
    if (found.table) {
      if (found.source.empty()) found.source = found.table->source.name;
      // The measure has to be a number column whose name still equals the fingerprint's, so a
      // renamed column ends the check for shift and outlier. The date is the first date column
      // that holds at least one date.
      for (const Column& c : found.table->columns) {
        if (!found.measure && c.kind == data::ColumnKind::kNumber && c.name == fingerprint->column) found.measure = &c;
        if (!found.date && c.kind == data::ColumnKind::kDate && !c.last_date.empty()) found.date = &c;
      }
    }
    if (found.source.empty()) found.source = fingerprint->key;
    // A stale check works from sync times, so it goes ahead even when the source has no typed
    // table. The tests below apply to the remaining kinds and also turn away a kind that no
    // checker handles.
    if (fingerprint->kind == "stale") return found;
    if (!found.table || !found.measure) return std::nullopt;
    if (fingerprint->kind == "shift" && !found.date) return std::nullopt;
    if (fingerprint->kind != "shift" && fingerprint->kind != "outlier") return std::nullopt;
    return found;
  }
  return std::nullopt;
}

// One kind's check: what it found, its blocks, two follow-ups and the queries it ran; `ran` is
// false when the check could not run, and the text says why.
struct Check {
  bool ran = true;
  std::string text;
  json components = json::array();
  std::vector<std::string> follow_ups;
  std::vector<std::string> queries;
};

// For a check that cannot give a verdict. The caller then sends only this text, which is why no
// blocks or follow-ups are filled in.
Check not_run(std::string text) {
  Check out;
  out.ran = false;
  out.text = std::move(text);
  return out;
}

std::string range_text(const data::DateRange& range) { return range.from.iso() + " to " + range.to.iso(); }

// ---- a rise or a fall between two periods --------------------------------------------------------

// The feed's own query: the measure summed (amounts) or averaged (levels) over the period that
// ended on the fingerprint's day, against the period before of the same grain.
std::optional<QueryPlan> period_plan(const Found& f) {
  auto last = data::parse_date_value(f.fingerprint.last);
  if (!last) return std::nullopt;
  QueryPlan plan;
  // Additive measures such as amounts can be summed over a period; for a level the sum would grow
  // with the number of rows, so the average is compared instead.
  plan.aggregate = f.measure->additive ? Aggregate::kSum : Aggregate::kAverage;
  plan.measure = f.measure->sql;
  plan.date_column = f.date->sql;
  std::string grain = json_text(evidence_of(f), "grain");
  if (grain == "month") {
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    // The parentheses matter: they make the right side a std::string first, since two C strings
    // cannot be joined with +.
    auto name = [](const data::Day& day) { return kMonths[(day.month - 1) % 12] + (" " + std::to_string(day.year)); };
    // For a fingerprint ending 2024-03-31 the range is 2024-03-01 to 2024-03-31, and the previous
    // one 2024-02-01 to 2024-02-29. The month before is reckoned from the first day, so a 31st
    // never has to be fitted into a shorter month.
    data::Day start{last->year, last->month, 1};
    data::Day before = data::add_months(start, -1);
    plan.range = data::DateRange{start, *last, name(start)};
    plan.previous = data::DateRange{
        before, data::Day{before.year, before.month, data::days_in_month(before.year, before.month)}, name(before)};
    return plan;
  }
  // Days and weeks both compare the seven days that end on that day with the seven before.
  int64_t end = last->serial();
  // Both ends are included, so six days back makes seven days. For 2024-03-31 this gives 25 to 31
  // March against 18 to 24 March, with no gap and no overlap.
  plan.range = data::DateRange{data::Day::from_serial(end - 6), *last, "Last 7 days"};
  plan.previous = data::DateRange{data::Day::from_serial(end - 13), data::Day::from_serial(end - 7), "7 days before"};
  return plan;
}

// Result of the breakdown. A null column means that no column qualified or that its queries
// failed. The pointer refers into the Found's table and must not outlive it.
struct Breakdown {
  const Column* column = nullptr;
  std::vector<std::tuple<std::string, double, double>> groups;  // label, before, now
  double explained = 0;                                         // the largest group's share of the change
};

// One distinct value would explain nothing, hence the lower bound of two.
bool groupable(const Column& c) {
  return (c.kind == data::ColumnKind::kText || c.kind == data::ColumnKind::kBoolean) && c.distinct >= 2 &&
         c.distinct <= kMaxGroups;
}

// The grouping column one of whose values carries the largest part of the change.
Breakdown break_down(db::Database& database, const Found& f, const QueryPlan& plan, double total_change,
                     std::vector<std::string>& queries) {
  Breakdown best;
  for (const Column& c : f.table->columns) {
    if (!groupable(c)) continue;
    QueryPlan now = plan;
    // The copy is taken while the plan still holds both periods. The earlier period then has to
    // move into range before previous is cleared, or the second query would lose its dates.
    QueryPlan before = now;
    now.previous.reset();
    before.range = before.previous;
    before.previous.reset();
    now.dimension = before.dimension = c.sql;
    auto a = data::run_query(database, *f.table, now);
    auto b = data::run_query(database, *f.table, before);
    if (!a || !b) continue;
    queries.push_back(a->query.display);
    // A label found in only one period keeps the zero that the map gives a new pair, so a group
    // that appeared or vanished counts with its full value.
    std::map<std::string, std::pair<double, double>> by;
    for (const data::Group& g : b->groups) by[g.label].first = g.value;
    for (const data::Group& g : a->groups) by[g.label].second = g.value;
    Breakdown candidate;
    candidate.column = &c;
    for (const auto& [label, values] : by) {
      candidate.groups.emplace_back(label.empty() ? "(blank)" : label, values.first, values.second);
      if (total_change != 0) {
        // If the total fell by 400 and one group by 300, its share is 0.75. A group that moved
        // against the total has a negative share and cannot raise explained, which starts at zero.
        // A total change of zero skips the division and leaves every share at zero.
        double share = (values.second - values.first) / total_change;
        candidate.explained = std::max(candidate.explained, share);
      }
    }
    // Orders by size of movement whatever its direction, since the caller quotes the first group
    // and shows only the first few.
    std::sort(candidate.groups.begin(), candidate.groups.end(), [](const auto& x, const auto& y) {
      return std::fabs(std::get<2>(x) - std::get<1>(x)) > std::fabs(std::get<2>(y) - std::get<1>(y));
    });
    if (!best.column || candidate.explained > best.explained) best = std::move(candidate);
  }
  return best;
}

// Reruns the two-period query, compares the change with the recorded one, then breaks it down by
// column. Needs measure, date and table set in the Found, which find ensures for this kind.
Check investigate_shift(const db::Store& store, const Found& f, const InvestigationTool& run_tool) {
  const std::string& unit = f.measure->unit;
  const std::string& measure = f.measure->name;
  const std::string& source = f.source;
  std::optional<QueryPlan> planned = period_plan(f);
  std::optional<data::QueryResult> result;
  std::vector<std::string> queries;
  run_tool(kToolRerunQuery, {{"source", source}}, [&] {
    ToolRun run;
    // Without a plan the error is wrapped in the same Result type, so a fingerprint with no
    // readable day is reported as a failed tool run through the path a failed query takes.
    auto ran = planned ? data::run_query(store.database, *f.table, *planned)
                       : Result<data::QueryResult>(fail("The insight names no day"));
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
  // Covers a failed query and a period without a value alike. Past this point planned is certain
  // to be set, as result is only filled when a plan existed.
  if (!result || !result->current || !result->previous) {
    return not_run("I could not re-run the query behind \xE2\x80\x9C" + f.title + "\xE2\x80\x9D: " + source +
                   " has no " + measure + " in those two periods any more.");
  }
  const QueryPlan& plan = *planned;
  bool sums = plan.aggregate == Aggregate::kSum;
  double now = *result->current, before = *result->previous;
  // Dividing by the absolute value keeps the sign tied to the direction even for a negative base:
  // from -100 to -50 gives +0.5. With a base of zero no ratio exists, so change is 0 and holds
  // becomes false.
  double change = before != 0 ? (now - before) / std::fabs(before) : 0;
  double recorded = number_in(evidence_of(f), "change", change);
  // The change holds if it points the same way and keeps at least half its recorded size. With
  // -0.40 recorded, -0.25 today still holds, as 0.25 is at least 0.20, while -0.15 does not.
  // Evidence without a recorded change falls back to today's own value.
  bool holds = before != 0 && (change < 0) == (recorded < 0) && std::fabs(change) >= std::fabs(recorded) / 2;
  std::string week = range_text(*plan.range), prior = range_text(*plan.previous);
  std::string text = std::string(holds ? "**The change still holds.** " : "**The change no longer holds.** ") +
                     (sums ? "Total " : "Average ") + measure + " in " + source + " was **" + figure_text(now, unit) +
                     "** from " + week + ", against " + figure_text(before, unit) + " from " + prior + " (" +
                     (change < 0 ? "down " : "up ") + percent(change) + ", " + signed_figure(now - before, unit) + ").";
  if (!holds) text += " When the insight was found, the change was " + percent(recorded) + ".";
  text += "\n\n_Checked: the " + std::string(sums ? "sum" : "average") + " of " + measure +
          " in each period, over today's rows._";

  Breakdown parts;
  // Runs after the verdict text is complete, so a breakdown that finds no column only changes the
  // closing part of the answer and never the verdict.
  run_tool(kToolBreakDown, {{"source", source}}, [&] {
    ToolRun run;
    parts = break_down(store.database, f, plan, now - before, queries);
    run.summary = parts.column ? "Broke the change down by " + parts.column->name : "No column to break it down by";
    return run;
  });
  json components = json::array({
      metric(plan.range->label, figure_text(now, unit), week),
      metric(plan.previous->label, figure_text(before, unit), prior),
      metric("Change", (change < 0 ? "-" : "+") + percent(change)),
  });
  if (parts.column && !parts.groups.empty()) {
    const auto& [label, was, is] = parts.groups.front();
    text += "\n\nBy " + parts.column->name + ", most of it comes from **" + label + "**: " + figure_text(was, unit) +
            " \xE2\x86\x92 " + figure_text(is, unit) + " (" + signed_figure(is - was, unit) + ").\n\n| " +
            table_cell(parts.column->name) + " | " + plan.previous->label + " | " + plan.range->label +
            " | Change |\n|---|---:|---:|---:|\n";
    json rows = json::array();
    // The Markdown table and the JSON rows are built in the same loop so that both list the same
    // groups, at most eight. The row keys have to equal the names given in "columns" below.
    for (std::size_t i = 0; i < parts.groups.size() && i < 8; ++i) {
      const auto& [g, b, n] = parts.groups[i];
      text += "| " + table_cell(g) + " | " + figure_text(b, unit) + " | " + figure_text(n, unit) + " | " +
              signed_figure(n - b, unit) + " |\n";
      rows.push_back({{parts.column->name, g},
                      {plan.previous->label, figure_text(b, unit)},
                      {plan.range->label, figure_text(n, unit)},
                      {"Change", signed_figure(n - b, unit)}});
    }
    components.push_back({{"type", "table"},
                          {"title", "Change by " + parts.column->name},
                          {"columns", {parts.column->name, plan.previous->label, plan.range->label, "Change"}},
                          {"rows", rows}});
  } else {
    text += "\n\n" + source + " has no column to break the change down by.";
  }
  // Exactly two entries are required, because investigate_insight reads positions 0 and 1 without
  // checking the size.
  std::vector<std::string> follow_ups = {
      "Show the daily trend of " + measure + " in " + source,
      parts.column ? "What is the total " + measure + " by " + parts.column->name + " in " + source + "?"
                   : "What is the average " + measure + " in " + source + "?"};
  return {true, text, components, follow_ups, queries};
}

// ---- a value far outside the rest ----------------------------------------------------------------

Check investigate_outlier(const db::Store& store, const Found& f, const InvestigationTool& run_tool) {
  const Column& c = *f.measure;
  const std::string& unit = c.unit;
  const std::string& measure = c.name;
  const std::string& source = f.source;
  json evidence = evidence_of(f);
  // The value in the evidence is preferred; the number at the end of the fingerprint stands in
  // when the evidence lacks it.
  double recorded = number_in(evidence, "value", std::atof(f.fingerprint.last.c_str()));
  // Decides between high and low outlier. The recorded third quartile is used when available, so
  // the side does not flip merely because today's quartiles have moved.
  bool upper = recorded >= number_in(evidence, "q3", c.q3);
  // The fence of the feed's rule, on today's quartiles: three interquartile ranges beyond them.
  double spread = 3 * (c.q3 - c.q1);
  // With quartiles 10 and 20 the spread is 30, which puts the upper fence at 50 and the lower one
  // at -20.
  double fence = upper ? c.q3 + spread : c.q1 - spread;
  QueryPlan extreme;
  extreme.aggregate = upper ? Aggregate::kMax : Aggregate::kMin;
  extreme.measure = c.sql;
  // This filter is reused for the breakdown further down, so the grouped counts cover the same
  // rows as the total they are divided by.
  QueryPlan beyond;
  beyond.aggregate = Aggregate::kCount;
  beyond.filters.push_back({c.sql, {}, upper ? data::Compare::kGreater : data::Compare::kLess, fence, 0});
  std::optional<double> now;
  int64_t outlying = 0, rows = 0;
  std::vector<std::string> queries;
  run_tool(kToolRerunQuery, {{"source", source}}, [&] {
    ToolRun run;
    auto a = data::run_query(store.database, *f.table, extreme);
    auto b = data::run_query(store.database, *f.table, beyond);
    run.ok = a.ok() && b.ok();
    if (!run.ok) {
      run.error = !a ? a.error() : b.error();
      return run;
    }
    // The extreme has no value when the column holds none; now then stays empty and the check ends
    // below as not run. Query values are doubles, hence the rounding of the count.
    now = a->value;
    rows = a->rows_used;
    outlying = b->value ? static_cast<int64_t>(std::llround(*b->value)) : 0;
    queries.push_back(a->query.display);
    queries.push_back(b->query.display);
    run.summary = "Checked the " + std::string(upper ? "highest" : "lowest") + " " + measure + " in " + source;
    return run;
  });
  if (!now) {
    return not_run("I could not re-run the query behind \xE2\x80\x9C" + f.title + "\xE2\x80\x9D: " + source +
                   " has no " + measure + " any more.");
  }
  // The tolerance is relative for large values and absolute for small ones: 2 for a recorded
  // 2,000,000, and 0.000001 for a recorded 0.5. It only decides whether the recorded value is
  // mentioned beside today's.
  bool still_there = std::fabs(*now - recorded) <= 1e-6 * std::max(1.0, std::fabs(recorded));
  // The verdict rests on rows beyond the fence, not on finding the same value again. A spread of
  // zero puts the fence on the quartile itself, where any small deviation would count as unusual,
  // so it is ruled out.
  bool holds = spread > 0 && outlying > 0;
  std::string side = upper ? "above " : "below ";
  std::string text = std::string(holds ? "**The unusual value is still there.** " : "**The unusual value is gone.** ") +
                     "The " + (upper ? "highest " : "lowest ") + measure + " in " + source + " is **" +
                     figure_text(*now, unit) + "**" +
                     (still_there ? "" : " (the insight found " + figure_text(recorded, unit) + ")") + "; " +
                     plural(outlying, "row lies ", "rows lie ") + side + figure_text(fence, unit) +
                     ", three interquartile ranges beyond the usual " + figure_text(c.q1, unit) + " to " +
                     figure_text(c.q3, unit) + " (" + plural(rows, "row", "rows") + " checked).";
  text += "\n\n_Checked: the " + std::string(upper ? "maximum" : "minimum") + " of " + measure + " and the rows " +
          side + "the fence, over today's rows._";

  // Where the unusual rows sit: the text column one of whose values holds most of them.
  const Column* by = nullptr;
  std::vector<data::Group> groups;
  double concentration = 0;
  run_tool(kToolBreakDown, {{"source", source}}, [&] {
    ToolRun run;
    // Leaving early also protects the division by outlying further down.
    if (outlying == 0) {
      run.summary = "No unusual rows to break down";
      return run;
    }
    for (const Column& g : f.table->columns) {
      if (!groupable(g)) continue;
      QueryPlan plan = beyond;
      plan.dimension = g.sql;
      auto ran = data::run_query(store.database, *f.table, plan);
      if (!ran || ran->groups.empty()) continue;
      double top = 0;
      for (const data::Group& grp : ran->groups) top = std::max(top, grp.value);
      // If 6 of 8 unusual rows share one value, the share is 0.75. The column with the highest
      // share wins, and the first one stays on a tie.
      double share = top / static_cast<double>(outlying);
      if (!by || share > concentration) {
        by = &g;
        concentration = share;
        groups = ran->groups;
        std::sort(groups.begin(), groups.end(),
                  [](const data::Group& x, const data::Group& y) { return x.value > y.value; });
        // The first two entries are the extreme and the count. A third belongs to a column that
        // has just been beaten, so it is removed and the list shows only the query behind the
        // table in the answer.
        if (queries.size() > 2) queries.pop_back();
        queries.push_back(ran->query.display);
      }
    }
    run.summary = by ? "Broke the unusual rows down by " + by->name : "No column to break them down by";
    return run;
  });
  json components = json::array({
      metric(upper ? "Highest value" : "Lowest value", figure_text(*now, unit), source),
      metric("Rows " + side + figure_text(fence, unit), format_count(outlying), "of " + format_count(rows)),
      metric("Usual range", figure_text(c.q1, unit) + " to " + figure_text(c.q3, unit), "the middle half"),
  });
  if (by && !groups.empty()) {
    text += "\n\nBy " + by->name + ", **" + (groups.front().label.empty() ? "(blank)" : groups.front().label) +
            "** holds " + format_count(static_cast<int64_t>(std::llround(groups.front().value))) + " of them.\n\n| " +
            table_cell(by->name) + " | Unusual rows |\n|---|---:|\n";
    json table_rows = json::array();
    // The groups were sorted by count above, so the cut at eight drops the smallest ones.
    for (std::size_t i = 0; i < groups.size() && i < 8; ++i) {
      std::string label = groups[i].label.empty() ? "(blank)" : groups[i].label;
      int64_t count = static_cast<int64_t>(std::llround(groups[i].value));
      text += "| " + table_cell(label) + " | " + format_count(count) + " |\n";
      table_rows.push_back({{by->name, label}, {"Unusual rows", format_count(count)}});
    }
    components.push_back({{"type", "table"},
                          {"title", "Unusual rows by " + by->name},
                          {"columns", {by->name, "Unusual rows"}},
                          {"rows", table_rows}});
  }
  std::vector<std::string> follow_ups = {
      "Show the rows of " + source + " where " + measure + " is " + (upper ? "above " : "below ") +
          figure_text(fence, unit),
      by ? "What is the average " + measure + " by " + by->name + " in " + source + "?"
         : "What is the average " + measure + " in " + source + "?"};
  return {true, text, components, follow_ups, queries};
}

// ---- a source that stopped syncing ---------------------------------------------------------------

Check investigate_stale(const db::Store& store, const std::string& organisation_id, const Found& f,
                        const InvestigationTool& run_tool) {
  const std::string& source = f.source;
  int64_t last_sync = 0, records = 0;
  run_tool(kToolCheckSync, {{"source", source}}, [&] {
    ToolRun run;
    for (const insights::IntegrationRow& row : insights::integration_rows(store, organisation_id)) {
      std::string key = json_text(row.data, "integration_id");
      // Records without an integration id are matched by their source type, so the fingerprint's
      // key may be either of the two.
      if (key.empty()) key = json_text(row.data, "source_type");
      if (key != f.fingerprint.key) continue;
      ++records;
      auto synced = parse_iso8601(json_text(row.data, "synced_at"));
      // A missing or unreadable sync time is replaced by the row's own update time, so such a
      // record still counts. The maximum means that one recently synced record is enough for the
      // whole source.
      last_sync = std::max(last_sync, synced.value_or(row.updated_at));
    }
    run.summary = "Read the sync times of " + plural(records, "record", "records") + " of " + source;
    return run;
  });
  std::vector<std::string> queries;
  std::optional<int64_t> rows;
  run_tool(kToolRerunQuery, {{"source", source}}, [&] {
    ToolRun run;
    if (!f.table) {
      run.summary = source + " has no rows to count";
      return run;
    }
    // The plan keeps its defaults, with no measure, filter or dates set here; what is read from
    // the result is the number of rows it used.
    QueryPlan count;
    auto ran = data::run_query(store.database, *f.table, count);
    run.ok = ran.ok();
    if (!ran) {
      run.error = ran.error();
      return run;
    }
    rows = ran->rows_used;
    queries.push_back(ran->query.display);
    run.summary = "Counted the rows of " + source;
    return run;
  });
  int64_t now = store.now();
  // Zero is the starting value, so it means that no record matched the key.
  if (last_sync == 0)
    return not_run("I could not find the records of " + source + " any more, so I cannot say when it last synced.");
  // Whole days of elapsed time: 47 hours gives 1 day and is still inside the two-day limit, while
  // 49 hours gives 2 days and counts as not syncing. The verdict compares milliseconds, not this
  // rounded number.
  int64_t days = (now - last_sync) / kDayMs;
  bool holds = now - last_sync > kStaleMs;
  // The first ten characters of an ISO 8601 time are its date, YYYY-MM-DD.
  std::string synced_day = iso8601_z(last_sync).substr(0, 10);
  std::string ago = days == 0 ? "today" : plural(days, "day", "days") + " ago";
  std::string text =
      std::string(holds ? "**The source is still not syncing.** " : "**The source is syncing again.** ") + source +
      " last synced on **" + synced_day + "** (" + ago + "), across " + plural(records, "record", "records") + ".";
  json components =
      json::array({metric("Last synced", synced_day, ago), metric("Records", format_count(records), source)});
  if (rows) {
    text += " Its table holds " + plural(*rows, "row", "rows");
    if (f.date) text += ", the newest dated " + f.date->last_date + " in " + f.date->name;
    text += ".";
    if (f.date) components.push_back(metric("Newest " + f.date->name, f.date->last_date));
  }
  text += "\n\n_Checked: the newest sync time of every record of " + source +
          (rows ? " and the rows of its table" : "") + "._";
  std::vector<std::string> follow_ups = {
      "How many records does " + source + " have?",
      f.date ? "Show the daily trend of records in " + source : "What is in " + source + "?"};
  return {true, text, components, follow_ups, queries};
}

// ---- AI usage against the plan's limit -----------------------------------------------------------

Check investigate_usage(const db::Store& store, const std::string& organisation_id, const Found& f,
                        const InvestigationTool& run_tool) {
  usage::UsageRecord usage;
  run_tool(kToolReadUsage, json::object(), [&] {
    ToolRun run;
    usage = usage::usage_for(store, organisation_id);
    run.summary = "Read this month's AI usage";
    return run;
  });
  double threshold = std::atof(f.fingerprint.last.c_str());
  // A throttled workspace counts as above the threshold whatever its percentage. Without a
  // positive limit there is nothing to exceed, so the verdict is then "below".
  bool holds = usage.token_limit > 0 && (usage.percentage >= threshold || usage.throttled);
  char share[32];
  // percentage is already on a scale of 0 to 100, so the percent helper, which multiplies by 100,
  // must not be used here.
  std::snprintf(share, sizeof share, "%.1f%%", usage.percentage);
  std::string limit = usage.token_limit > 0 ? format_count(usage.token_limit) : "no limit";
  std::string text = std::string(holds ? "**Usage is still above " : "**Usage is below ") + f.fingerprint.last +
                     "% now.** " + "This month the workspace used **" + format_count(usage.tokens_used) +
                     "** AI tokens of " + limit + (usage.token_limit > 0 ? " (" + std::string(share) + ")" : "") +
                     " on the " + (usage.plan.empty() ? "free" : usage.plan) + " plan" +
                     (usage.throttled ? "; new answers wait until the next month or an upgrade." : ".");
  text += "\n\n_Checked: this month's token count against the plan's limit._";
  return {true,
          text,
          json::array({metric("Tokens used", format_count(usage.tokens_used), "of " + limit),
                       metric("Share of the limit", share)}),
          {"What is my current plan?", "How many AI credits are left?"},
          {}};
}

}  // namespace

// An empty result hands the message back to the caller and is returned before anything has been
// announced or run. Once announce is called an answer always follows, even if it only says that
// the check could not be repeated.
std::optional<ComposedAnswer> investigate_insight(
    const std::string& message, const WorkspaceSnapshot& workspace, const InvestigationTool& run_tool,
    const std::function<void(const std::vector<std::string>&)>& announce) {
  if (!workspace.store || message.rfind(insights::kInvestigationOpening, 0) != 0) return std::nullopt;
  std::size_t start = std::string(insights::kInvestigationOpening).size();
  // The title is the text between the fixed opening and the first quotation mark followed by a
  // full stop. It has to equal the stored title character for character.
  std::size_t end = message.find("\".", start);
  if (end == std::string::npos) return std::nullopt;
  std::string title = message.substr(start, end - start);
  const db::Store& store = *workspace.store;
  std::optional<Found> found = find(store, workspace.organisation_id, title);
  if (!found) return std::nullopt;
  const std::string& kind = found->fingerprint.kind;
  if (kind == "usage") {
    announce({kToolFindInsight, kToolReadUsage});
  } else if (kind == "stale") {
    announce({kToolFindInsight, kToolCheckSync, kToolRerunQuery});
  } else {
    announce({kToolFindInsight, kToolRerunQuery, kToolBreakDown});
  }
  // The lookup has already been done, since its outcome decides whether to investigate at all.
  // This call only reports it as the first step.
  run_tool(kToolFindInsight, {{"title", title}}, [&] {
    ToolRun run;
    run.summary = "Found the insight's check over " + found->source;
    return run;
  });

  // The last branch needs no test of its own: find lets through only these four kinds.
  Check checked = kind == "shift"     ? investigate_shift(store, *found, run_tool)
                  : kind == "outlier" ? investigate_outlier(store, *found, run_tool)
                  : kind == "stale"   ? investigate_stale(store, workspace.organisation_id, *found, run_tool)
                                      : investigate_usage(store, workspace.organisation_id, *found, run_tool);
  ComposedAnswer out;
  out.text = checked.text;
  if (!checked.ran) return out;
  const std::vector<std::string>& follow_ups = checked.follow_ups;
  out.text += "\n\n**Next:**\n- " + follow_ups[0] + "\n- " + follow_ups[1];
  json components = checked.components;
  // The queries are joined with blank lines into one collapsed block, and the closing sentence is
  // added only when that block exists.
  if (!checked.queries.empty()) {
    std::string shown;
    for (const std::string& q : checked.queries) shown += (shown.empty() ? "" : "\n\n") + q;
    components.push_back({{"type", "text"}, {"title", "Query"}, {"content", shown}, {"collapsed", true}});
    out.text += "\n\n_The queries I ran are shown under the answer._";
  }
  out.rich_response = {{"title", title}, {"summary", found->source}, {"components", components}};
  // Usage figures come from the workspace's own account rather than a data source, so no source is
  // cited for them.
  if (kind != "usage") out.sources = json::array({{{"name", found->source}}});
  out.interaction = {{"kind", "choice"}, {"question", "Where next?"}, {"options", follow_ups}};
  return out;
}

}  // namespace velmora::agent
