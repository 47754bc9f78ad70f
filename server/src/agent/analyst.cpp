/*
 * Turns a plain-language question about a workspace's tables into one query, and its result into
 * prose, rich blocks and a record for follow-up questions. The Analyst works in steps that leave
 * their results in shared members: `find_source` loads the tables and reads the question,
 * `read_columns` reports on the columns the plan uses, `run_query` stores the result or the error,
 * and `check_result` flags oddities in it. `answer` and `memory` then only read that state, so
 * they come last. The helpers in the unnamed namespace word plans, filters and figures in one
 * place, which keeps the text, the blocks and the choices offered to the user in agreement.
 */
#include "agent/analyst.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "agent/text.h"

namespace velmora::agent {

namespace {

using data::Aggregate;
using data::Column;
using data::ColumnKind;
using data::Grain;
using data::QueryPlan;
using nlohmann::json;

// Counts the "Other" bar too: when the rest is summed, eleven groups keep their own bar and the
// twelfth holds the remainder.
constexpr std::size_t kChartPoints = 12;
constexpr std::size_t kMarkdownRows = 12;
// Compared with a fraction, not a percentage, and inclusive: 200 falling to 100 gives -0.5 and is
// flagged.
constexpr double kSuddenChange = 0.5;  // half up or down from one period to the next
// Share of stored rows without a value from which a finding turns from "info" into "warning": 5
// missing of 100 warns, 4 of 100 only informs.
constexpr double kNotableMissing = 0.05;

constexpr const char* kAbilitiesText =
    "I answer totals, averages, counts, distinct counts, minimums and maximums of a column; the same grouped by "
    "another column; top or bottom N; filtered by a value in the data (\"in the North region\"); over a date range "
    "(\"last month\", \"Q1 2024\", \"between 1 March and 15 April\"); as a trend by day, week, month or quarter; "
    "against the period before; or as a share of the total.";
constexpr const char* kNoDataText =
    "Your workspace has no data I can query yet. Import a CSV or Excel file in the chat (drag it onto this page), "
    "or connect an integration under Integrations, and ask again.";

// Only the first byte changes. The cast to unsigned char is needed because `toupper` is undefined
// for negative values, which a plain char can hold in UTF-8 text.
std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

std::string bold(const std::string& text) { return "**" + text + "**"; }

// An empty name means the plan has no such part, so callers can pass `measure`, `dimension` or
// `date_column` unchecked and must test the pointer they get back.
const Column* column_of(const data::TypedTable& table, const std::string& sql) {
  return sql.empty() ? nullptr : table.column(sql);
}

// Counts are plain numbers whatever they count: the distinct values of a "$" column must not be
// printed as money.
std::string unit_for(const data::TypedTable& table, const QueryPlan& plan) {
  if (plan.aggregate == Aggregate::kCount || plan.aggregate == Aggregate::kCountDistinct) return "";
  const Column* m = column_of(table, plan.measure);
  return m ? m->unit : "";
}

// Sums and counts of separate groups can be added up; averages, distinct counts, minimums and
// maximums cannot. `chart` relies on this to decide whether an "Other" bar would mean anything.
bool additive(const QueryPlan& plan) {
  return plan.aggregate == Aggregate::kSum || plan.aggregate == Aggregate::kCount;
}

// The name of the figure in lower-case running text, such as "total Revenue"; callers capitalise
// it for titles and headers. Without a measure column the figure is about "records".
std::string what_of(const data::TypedTable& table, const QueryPlan& plan) {
  const Column* m = column_of(table, plan.measure);
  std::string name = m ? m->name : "records";
  if (plan.per != Grain::kNone) {
    // Indexed by the numeric value of `Grain`, so the entries must stay in the order of its
    // enumerators, with the empty first entry standing for `kNone`. A sum of Revenue whose `per`
    // is the month reads "average monthly Revenue".
    static const char* kAdjectives[] = {"", "daily", "weekly", "monthly", "quarterly", "yearly"};
    std::string adjective = kAdjectives[static_cast<int>(plan.per)];
    if (plan.aggregate == Aggregate::kCount) return "average " + adjective + " number of records";
    return "average " + adjective + " " + name;
  }
  switch (plan.aggregate) {
    case Aggregate::kSum: return "total " + name;
    case Aggregate::kAverage: return "average " + name;
    case Aggregate::kCount: return "number of records";
    case Aggregate::kCountDistinct: return "number of distinct " + name + " values";
    case Aggregate::kMin: return "lowest " + name;
    case Aggregate::kMax: return "highest " + name;
  }
  return name;
}

// Words the plan's filters as a comma-separated list without a lead-in, so that callers can put
// "for" or "where" in front. A column missing from the table is shown under the name the filter
// carries.
std::string filters_text(const data::TypedTable& table, const QueryPlan& plan) {
  std::string out;
  for (const data::Filter& f : plan.filters) {
    const Column* c = column_of(table, f.column);
    // Comparisons other than equality read their bounds from `number` and `upper` and print them
    // in the column's own unit, which may differ from the unit of the measure.
    if (f.compare != data::Compare::kEqual) {
      std::string unit = c ? c->unit : "";
      std::string name = c ? c->name : f.column;
      std::string condition;
      switch (f.compare) {
        case data::Compare::kGreater: condition = " above " + figure_text(f.number, unit); break;
        case data::Compare::kAtLeast: condition = " of at least " + figure_text(f.number, unit); break;
        case data::Compare::kLess: condition = " below " + figure_text(f.number, unit); break;
        case data::Compare::kAtMost: condition = " of at most " + figure_text(f.number, unit); break;
        case data::Compare::kBetween:
          // A range whose two bounds are equal is really one value, so it reads "Price $5" and not
          // "Price between $5 and $5".
          condition = f.number == f.upper
                          ? " " + figure_text(f.number, unit)
                          : " between " + figure_text(f.number, unit) + " and " + figure_text(f.upper, unit);
          break;
        case data::Compare::kEqual: break;
      }
      out += (out.empty() ? "" : ", ") + name + condition;
      continue;
    }
    std::string values;
    for (std::size_t i = 0; i < f.values.size(); ++i) {
      // Three values come out as "North, South or East": no separator before the first, a comma
      // before the second, and "or" before the last because there `i + 1` equals the size.
      values += (i == 0 ? "" : i + 1 == f.values.size() ? " or " : ", ") + f.values[i];
    }
    out += (out.empty() ? "" : ", ") + (c ? c->name : f.column) + " " + values;
  }
  return out;
}

// ", Region North, March 2024"
std::string scope_of(const data::TypedTable& table, const QueryPlan& plan, bool with_range = true) {
  // Each piece brings its own leading space, so the result can be appended directly to a phrase,
  // as in " for Region North in March 2024". With neither filters nor a range it is empty. The
  // comparison answer turns the range off because it names both periods itself.
  std::string out;
  std::string filters = filters_text(table, plan);
  if (!filters.empty()) out += " for " + filters;
  if (with_range && plan.range) out += " in " + plan.range->label;
  return out;
}

std::string percent_text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", value);
  return buffer;
}

std::string period_label(const std::string& period, Grain grain) {
  if (grain == Grain::kWeek) return "week of " + period;
  return period.empty() ? "(no date)" : period;
}

// Rows with an empty group value still form a group; a visible label keeps its bar or table row
// from looking broken.
std::string group_label(const std::string& label) { return label.empty() ? "(blank)" : label; }

// The description key is left out when empty, so a reader of the block should test for its
// presence.
json metric(const std::string& title, const std::string& value, const std::string& description = "") {
  json block{{"type", "metric"}, {"title", title}, {"value", value}};
  if (!description.empty()) block["description"] = description;
  return block;
}

// At most twelve bars; additive figures beyond them are summed as "Other".
json chart(const std::string& title, const std::vector<data::Group>& groups, bool sum_rest, bool keep_last,
           Grain grain) {
  // Up to twelve groups are drawn as they come. Beyond that, `keep_last` chooses which end
  // survives: the last groups for a trend, the first ones for a ranking or breakdown.
  json points = json::array();
  std::size_t n = groups.size();
  if (n <= kChartPoints) {
    for (const data::Group& g : groups)
      points.push_back(
          {{"label", grain == Grain::kNone ? group_label(g.label) : period_label(g.label, grain)}, {"value", g.value}});
  } else if (keep_last) {
    // Trends keep their latest periods; the earlier ones become one bar.
    double rest = 0;
    // Sums everything before the last eleven periods. With 15 periods, `i + 11 < 15` holds for 0
    // to 3, and the loop below then draws 4 to 14, which makes twelve bars with "Other". This
    // bound and the start of that loop must change together.
    for (std::size_t i = 0; i + (kChartPoints - 1) < n; ++i) rest += groups[i].value;
    if (sum_rest) points.push_back({{"label", "Other"}, {"value", rest}});
    // Without an "Other" bar there is room for one more period: of 15, the loop starts at 3 and
    // draws the last twelve, and the earlier ones are dropped.
    for (std::size_t i = n - (sum_rest ? kChartPoints - 1 : kChartPoints); i < n; ++i) {
      points.push_back({{"label", period_label(groups[i].label, grain)}, {"value", groups[i].value}});
    }
  } else {
    // One place is kept for "Other" only if it will be drawn. With 20 groups of a sum, the first
    // eleven are shown and nine are added up; with an average, the first twelve are shown and the
    // rest is left out.
    std::size_t shown = sum_rest ? kChartPoints - 1 : kChartPoints;
    double rest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i < shown) {
        points.push_back({{"label", group_label(groups[i].label)}, {"value", groups[i].value}});
      } else {
        rest += groups[i].value;
      }
    }
    if (sum_rest) points.push_back({{"label", "Other"}, {"value", rest}});
  }
  return {{"type", "chart"}, {"title", title}, {"data", points}};
}

// Builds the table as Markdown with the figures right-aligned. `grain` does two jobs: it chooses
// the wording of the labels and, when it is not `kNone`, makes a long table keep its last rows
// instead of its first. Callers pass `kNone` for a ranking of periods for that reason.
std::string markdown_table(const std::string& label_header, const std::string& value_header,
                           const std::vector<data::Group>& groups, const std::string& unit, bool with_share,
                           Grain grain) {
  std::string out = "| " + table_cell(label_header) + " | " + table_cell(value_header) +
                    (with_share ? " | Share |" : " |") + "\n|---|---:" + (with_share ? "|---:|" : "|") + "\n";
  std::size_t shown = std::min(groups.size(), kMarkdownRows);
  // Trends show their latest periods.
  std::size_t start = grain != Grain::kNone && groups.size() > shown ? groups.size() - shown : 0;
  // With 15 periods of a trend, `start` is 3 and rows 3 to 14 are written; a breakdown of 15
  // groups writes rows 0 to 11.
  for (std::size_t i = start; i < start + shown; ++i) {
    const data::Group& g = groups[i];
    out += "| " + table_cell(grain == Grain::kNone ? group_label(g.label) : period_label(g.label, grain)) + " | " +
           figure_text(g.value, unit) + (with_share ? " | " + percent_text(g.share) : "") + " |\n";
  }
  // Says how many rows were cut, so that a shortened table isn't taken for the whole result: 15
  // groups give "3 more rows".
  if (groups.size() > shown) {
    out += "\n_" + plural(static_cast<int64_t>(groups.size() - shown), "more row", "more rows") + " not shown._\n";
  }
  return out;
}

// Restates the plan that was run, not the user's words. A typical line is "Read as: Total Revenue
// per Region, highest 5, March 2024: 40 rows of Orders used."
std::string reading_line(const data::TypedTable& table, const QueryPlan& plan, const data::QueryResult& r) {
  std::string line = capitalised(what_of(table, plan));
  if (plan.grain != Grain::kNone) {
    // A time grain takes precedence over a dimension column. It reads "by month" for a whole trend
    // and "per month" when the plan ranks periods with a limit.
    line += (plan.limit > 0 ? " per " : " by ") + std::string(data::grain_name(plan.grain));
  } else if (const Column* d = column_of(table, plan.dimension)) {
    line += " per " + d->name;
  }
  if (plan.limit > 0) line += std::string(plan.ascending ? ", lowest " : ", highest ") + std::to_string(plan.limit);
  std::string filters = filters_text(table, plan);
  if (!filters.empty()) line += ", where " + filters;
  if (plan.range) line += ", " + plan.range->label;
  if (plan.previous) line += " against " + plan.previous->label;
  line += ": " + plural(r.rows_used, "row", "rows") + " of " + table.source.name + " used";
  return "Read as: " + line + ".";
}

// A reading as a choice the user can send back: "Average price per symbol", "Average price
// overall", "Average temp_min in 2012".
std::string choice_label(const data::TypedTable& table, const QueryPlan& plan, bool others_grouped) {
  // `answer` shows this label as an option and `memory` stores it beside the plan it stands for,
  // so both have to build it here with the same arguments.
  std::string label = capitalised(what_of(table, plan));
  if (const Column* d = column_of(table, plan.dimension)) {
    label += " per " + d->name;
  } else if (others_grouped) {
    // "overall" is added only if another reading on offer is grouped; otherwise there would be
    // nothing for the word to contrast with.
    label += " overall";
  }
  return label + scope_of(table, plan);
}

}  // namespace

// Writes a value with its unit: "%" goes behind the number, any other unit in front of it, and an
// empty unit leaves the number bare.
std::string figure_text(double value, const std::string& unit) {
  std::string number = format_number(value);
  // Money keeps both decimals: $1,234.50, not $1,234.5.
  bool money = !unit.empty() && unit != "%";
  // The distance from the point to the end is 2 when exactly one decimal follows: "1,234.5" has 7
  // characters and its point at 5, so a zero is added. Whole amounts have no point and stay as
  // they are.
  if (money && number.find('.') != std::string::npos && number.size() - number.find('.') == 2) number += "0";
  if (unit == "%") return number + "%";
  if (unit.empty()) return number;
  // The minus sign goes before the unit, so -12 with the unit "$" becomes "-$12" and not "$-12".
  if (!number.empty() && number[0] == '-') return "-" + unit + number.substr(1);
  return unit + number;
}

Analyst::Analyst(AnalystSetting setting, const std::vector<DataSource>& sources, std::string question)
    : setting_(std::move(setting)), all_sources_(sources), question_(std::move(question)) {}

// Null until a question has been understood, even when tables are loaded. The pointer refers to an
// element of `tables_`, so it must not be kept across a call that adds tables.
const data::TypedTable* Analyst::table() const {
  if (!reading_.understood || reading_.table >= tables_.size()) return nullptr;
  return &tables_[reading_.table];
}

// Uses the table's index on `sources_`, which works because `find_source` appends to both vectors
// together.
const DataSource* Analyst::source() const {
  if (!reading_.understood || reading_.table >= sources_.size()) return nullptr;
  return &sources_[reading_.table];
}

// The first step, and the one the others depend on: it fills `tables_` and `sources_` in step and
// sets `reading_`. It appends without clearing and moves the attached tables out of the setting,
// so it is meant to run once for each Analyst.
ToolRun Analyst::find_source() {
  ToolRun run;
  if (setting_.database == nullptr) {
    run.ok = false;
    run.error = "The workspace's rows cannot be read here";
    return run;
  }
  // Attached tables get a made-up `DataSource` so that later code can treat them like stored ones.
  // They take the lowest indices because they are added first.
  for (data::TypedTable& table : setting_.attached) {
    DataSource source;
    // The entry has to be filled before the table is moved into `tables_` below, since the move
    // takes the key and name with it.
    source.id = table.source.key;
    source.name = table.source.name;
    source.category = kAttachedCategory;
    source.format = "FILE";
    source.status = "ready";
    source.record_count = table.row_count;
    tables_.push_back(std::move(table));
    sources_.push_back(std::move(source));
  }
  // The elements have been moved from and hold nothing useful any more.
  setting_.attached.clear();
  for (const DataSource& source : all_sources_) {
    // Disabled sources and those without record keys have no rows to query here; `check_result`
    // still looks at them for sync problems.
    if (source.status == "disabled" || source.record_keys.empty()) continue;
    data::SourceRef ref{source.id, source.name, source.record_keys};
    try {
      // A source that yields no table is passed over silently, and neither vector grows, so the
      // shared index stays right.
      if (auto table = data::typed_table(*setting_.database, setting_.organisation_id, ref)) {
        tables_.push_back(std::move(*table));
        sources_.push_back(source);
      }
    } catch (const db::DbError& e) {
      // One unreadable source becomes a warning and the loop goes on, so the question can still be
      // answered from the others.
      run.findings.push_back({"Could not read " + source.name, "warning", e.what()});
    }
  }
  try {
    data::drop_stale_tables(*setting_.database, setting_.organisation_id);
  } catch (const db::DbError&) {
    // Stale tables only cost space; the answer does not depend on them.
  }
  // Returning here leaves `tables_` empty, which `answer` takes as its cue to ask for an import.
  // `run.ok` is not set to false, because a workspace without data is not a failure.
  if (tables_.empty()) {
    run.summary = "No source with stored rows to query";
    return run;
  }
  // `reading_.table` is an index into the vector passed here, so the order of `tables_` must not
  // change from this point on. The previous reading lets a short follow-up build on the last plan.
  reading_ = data::read_question(question_, tables_, setting_.today, setting_.previous);
  if (understood()) {
    run.summary = "Reading the question against " + tables_[reading_.table].source.name +
                  (reading_.follow_up ? " (building on the previous answer)" : "");
  } else {
    run.summary = "Searched " + plural(static_cast<int64_t>(tables_.size()), "source", "sources") +
                  "; none of their columns matches the question";
  }
  return run;
}

// Lists the columns with their kinds and reports gaps, but only in columns that the plan uses, so
// that gaps elsewhere don't distract from the answer.
ToolRun Analyst::read_columns() {
  ToolRun run;
  const data::TypedTable* t = table();
  if (!t) {
    run.summary = "No columns to read";
    return run;
  }
  std::string kinds;
  for (const Column& c : t->columns)
    kinds += (kinds.empty() ? "" : ", ") + c.name + " (" + data::kind_name(c.kind) + ")";
  run.summary = t->source.name + ": " + plural(t->row_count, "stored row", "stored rows") + "; " + kinds;
  // Missing values in the columns this answer uses.
  const QueryPlan& plan = reading_.plan;
  std::vector<std::string> used = {plan.measure, plan.dimension, plan.date_column};
  for (const data::Filter& f : plan.filters) used.push_back(f.column);
  // A column may serve as both measure and filter. Sorting first is required because `unique`
  // removes only neighbouring duplicates; without it the same gap could be reported twice.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  for (const std::string& sql : used) {
    const Column* c = column_of(*t, sql);
    // Unused plan parts are empty strings, which `column_of` turns into null and this line skips.
    // The test for zero rows protects the division below.
    if (!c || c->missing == 0 || t->row_count == 0) continue;
    double share = static_cast<double>(c->missing) / static_cast<double>(t->row_count);
    run.findings.push_back(
        {plural(c->missing, "row has", "rows have") + " no " + c->name, share >= kNotableMissing ? "warning" : "info",
         format_count(c->missing) + " of " + format_count(t->row_count) + " stored rows of " + t->source.name +
             " have no readable " + c->name + "; they are left out of the figure."});
  }
  return run;
}

// Runs the plan against the chosen table and keeps either `result_` or `error_` for the later
// steps. It needs the reading made by `find_source`.
ToolRun Analyst::run_query() {
  ToolRun run;
  const data::TypedTable* t = table();
  if (!t || !understood()) {
    run.summary = "No query to run";
    return run;
  }
  Result<data::QueryResult> result = data::run_query(*setting_.database, *t, reading_.plan);
  if (!result) {
    // Rebuilt meanwhile: read the new table once more and run again.
    const DataSource& s = sources_[reading_.table];
    try {
      // Building the table anew gives the plan one second chance. If no table comes back, `result`
      // still holds the first error, which is then reported.
      if (auto fresh = data::typed_table(*setting_.database, setting_.organisation_id, {s.id, s.name, s.record_keys})) {
        // Assigning into the same slot keeps `t` valid, so the summary at the end reads the name
        // from the fresh table.
        tables_[reading_.table] = std::move(*fresh);
        result = data::run_query(*setting_.database, tables_[reading_.table], reading_.plan);
      }
    } catch (const db::DbError& e) {
      // A database exception is turned into an ordinary error, so both ways of failing leave
      // through the same branch below.
      result = Error{e.what()};
    }
  }
  if (!result) {
    run.ok = false;
    run.error = result.error();
    // Kept besides the tool's own error because `answer` quotes it when there is no result.
    error_ = result.error();
    return run;
  }
  result_ = std::move(*result);
  const data::QueryResult& r = *result_;
  // Describes the size of the result without its figures: a number of groups, of matching rows, or
  // the two figures that a comparison or a share consists of.
  std::string shape;
  if (r.query.shape == data::BuiltQuery::Shape::kGroups)
    shape = plural(static_cast<int64_t>(r.groups.size()), "group", "groups");
  else if (r.query.shape == data::BuiltQuery::Shape::kScalar)
    shape = plural(r.matched, "matching row", "matching rows");
  else
    shape = "two figures";
  run.summary = "Ran one query over " + t->source.name + ": " + shape;
  return run;
}

// Adds findings about the sources, the columns and the result, without changing the result. It
// runs after `run_query`, whose result it examines.
ToolRun Analyst::check_result() {
  ToolRun run;
  // Goes over every source of the workspace and not just the queried one, and does so before the
  // early return below: a pending or failed sync may be why no table fitted the question.
  for (const DataSource& s : all_sources_) {
    if (s.status == "pending") {
      run.findings.push_back(
          {s.name + " has not synced yet", "warning", "It holds no rows until its first sync runs."});
    } else if (s.status == "error") {
      run.findings.push_back({"The last sync of " + s.name + " failed", "warning", "Its rows may be out of date."});
    }
  }
  const data::TypedTable* t = table();
  if (!t || !result_) {
    run.summary = "Nothing to check";
    return run;
  }
  const QueryPlan& plan = reading_.plan;
  const data::QueryResult& r = *result_;
  std::string unit = unit_for(*t, plan);
  // Outliers are described from figures stored with the column, so they concern the whole column
  // and not just the rows the filters let through. The quartiles are printed in that column's
  // unit.
  if (const Column* m = column_of(*t, plan.measure); m && m->kind == ColumnKind::kNumber && m->outliers > 0) {
    run.findings.push_back({plural(m->outliers, "outlier", "outliers") + " in " + m->name, "info",
                            format_count(m->outliers) + " " + m->name + " " +
                                (m->outliers == 1 ? "value lies" : "values lie") +
                                " more than three interquartile ranges outside " + figure_text(m->q1, m->unit) + " – " +
                                figure_text(m->q3, m->unit) + "; values like these move totals and averages."});
  }
  if (t->truncated) {
    // `answer` recognises this finding by the start of its title and leaves it out of its list, so
    // the wording "Only part of " has to match there.
    run.findings.push_back({"Only part of " + t->source.name + " is stored", "info",
                            format_count(t->row_count) + " of " + format_count(t->total_rows) +
                                " rows are stored; figures cover the stored rows."});
  }
  if (plan.grain != Grain::kNone) {
    for (std::size_t i = 1; i < r.groups.size(); ++i) {
      double before = r.groups[i - 1].value;
      double after = r.groups[i].value;
      // A change from zero has no percentage, so such a pair is passed over.
      if (before == 0) continue;
      // Dividing by the absolute value keeps the direction right for negative figures: from -100
      // to -40 is 60 / 100 = +0.6, a jump, where dividing by -100 would have made it a fall.
      double change = (after - before) / std::fabs(before);
      if (std::fabs(change) < kSuddenChange) continue;
      run.findings.push_back(
          {capitalised(what_of(*t, plan)) + (change > 0 ? " jumped " : " fell ") +
               percent_text(std::fabs(change) * 100) + " in " + period_label(r.groups[i].label, plan.grain),
           "warning",
           "From " + figure_text(before, unit) + " in " + period_label(r.groups[i - 1].label, plan.grain) + " to " +
               figure_text(after, unit) + "."});
    }
  }
  // Either period may lack a figure, and a previous figure of zero can't be divided by. In those
  // cases nothing is flagged here, and `answer` words the comparison without a percentage.
  if (r.query.shape == data::BuiltQuery::Shape::kCompare && r.current && r.previous && *r.previous != 0) {
    double change = (*r.current - *r.previous) / std::fabs(*r.previous);
    if (std::fabs(change) >= kSuddenChange) {
      run.findings.push_back({capitalised(what_of(*t, plan)) + (change > 0 ? " jumped " : " fell ") +
                                  percent_text(std::fabs(change) * 100) + " against " + plan.previous->label,
                              "warning",
                              "A change this large is worth checking against what happened in the business."});
    }
  }
  run.summary =
      run.findings.empty()
          ? "The result looks consistent"
          : "Checked the result: " + plural(static_cast<int64_t>(run.findings.size()), "thing", "things") + " to flag";
  return run;
}

// Goes from the least usable state to the most: no tables, an unknown subject, measure or value,
// several possible sources, a question not understood, a failed query, and last the figure itself.
// The order matters, since each test relies on the earlier ones having returned. The early returns
// leave `rich_response` and `sources` unset.
ComposedAnswer Analyst::answer(const std::vector<Finding>& findings) const {
  ComposedAnswer out;
  if (tables_.empty()) {
    // "How many orders …" with no data at all: say which source is missing.
    std::vector<std::string> tokens = data::question_tokens(question_);
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      // Finds the thing to be counted after "many" or "number of". The tokens "number", "of",
      // "customers" match at index 2, where the two before it are checked; `i >= 2` keeps that
      // look back inside the list.
      bool counted = tokens[i - 1] == "many" || (tokens[i - 1] == "of" && i >= 2 && tokens[i - 2] == "number");
      if (!counted || tokens[i].size() < 3) continue;
      out.text = "There is no " + data::singular(tokens[i]) + "s source yet, so I can't count your " + tokens[i] +
                 ". Import a CSV or Excel export of your " + tokens[i] +
                 " in the chat (drag the file onto this page), "
                 "or connect the system that holds them under Integrations, and ask again.";
      return out;
    }
    out.text = kNoDataText;
    return out;
  }
  if (!reading_.unmatched_subject.empty()) {
    std::string subject = reading_.unmatched_subject;
    std::string names;
    // Five names at most, to keep the sentence readable in a workspace with many sources.
    for (std::size_t i = 0; i < tables_.size() && i < 5; ++i) names += (i ? ", " : "") + bold(tables_[i].source.name);
    out.text = "None of your data sources holds " + subject + " yet: I can see " + names +
               ". To answer this, import a "
               "CSV or Excel export of your " +
               subject +
               " in the chat (drag the file onto this page) or connect the "
               "system that holds them under Integrations, then ask again.";
    return out;
  }
  // The index is checked directly because `table()` returns null when the question was not
  // understood, while the nearest table is still worth naming.
  if (!reading_.unknown_measure.empty() && reading_.table < tables_.size()) {
    const data::TypedTable& near = tables_[reading_.table];
    std::string numbers;
    for (const Column& c : near.columns) {
      if (c.kind == ColumnKind::kNumber) numbers += (numbers.empty() ? "" : ", ") + c.name;
    }
    out.text = "I couldn't find a column for \xE2\x80\x9C" + reading_.unknown_measure +
               "\xE2\x80\x9D"
               " in your data. " +
               (numbers.empty() ? bold(near.source.name) + " has no number columns."
                                : "The number columns of " + bold(near.source.name) + " are " + numbers + ".") +
               " Ask about one of them, or import a source that holds " + reading_.unknown_measure + ".";
    return out;
  }
  if (!reading_.unknown_value.empty() && reading_.table < tables_.size()) {
    // Said before anything else, and no figure follows: a figure of something else would mislead.
    const data::TypedTable& near = tables_[reading_.table];
    const Column* c = column_of(near, reading_.unknown_value_column);
    // Falls back to the word "value" if the column can't be found, which keeps the sentence whole.
    std::string what = c ? to_lower(c->name) : "value";
    out.text = "There is no " + what + " called \xE2\x80\x9C" + reading_.unknown_value + "\xE2\x80\x9D in " +
               bold(near.source.name) + ", so I can't give a figure for it.";
    if (!reading_.suggestions.empty()) {
      std::string list;
      for (std::size_t i = 0; i < reading_.suggestions.size(); ++i)
        list += (i == 0 ? "" : i + 1 == reading_.suggestions.size() ? " and " : ", ") + bold(reading_.suggestions[i]);
      out.text += " The closest " + what + (reading_.suggestions.size() == 1 ? " there is " : " values there are ") +
                  list + ".";
      json options = json::array();
      for (const std::string& v : reading_.suggestions) {
        // Each option is a complete question, ready to send: with "North" suggested for "Nroth",
        // "total sales in Nroth" becomes "total sales in North". The first occurrence is the one
        // replaced.
        std::string again = question_;
        std::size_t at = again.find(reading_.unknown_value);
        if (at != std::string::npos) again.replace(at, reading_.unknown_value.size(), v);
        options.push_back(again);
      }
      out.interaction = {{"kind", "choice"}, {"question", "Did you mean one of these?"}, {"options", options}};
    }
    return out;
  }
  if (!reading_.candidates.empty()) {
    // Two sources fit the question equally well: ask which one, with the question ready to send.
    out.text = "Several of your sources could answer this: ";
    json options = json::array();
    for (std::size_t i = 0; i < reading_.candidates.size(); ++i) {
      const std::string& name = tables_[reading_.candidates[i]].source.name;
      out.text += (i == 0 ? "" : i + 1 == reading_.candidates.size() ? " and " : ", ") + bold(name);
      // Closing marks and spaces are removed so the source name can be added: "Total sales?"
      // becomes "Total sales in Orders?".
      std::string again = question_;
      while (!again.empty() && (again.back() == '?' || again.back() == '.' || again.back() == ' ')) again.pop_back();
      options.push_back(again + " in " + name + "?");
    }
    out.text += ". Which one do you mean?";
    out.interaction = {{"kind", "choice"}, {"question", "Which source do you mean?"}, {"options", options}};
    return out;
  }
  const data::TypedTable* t = table();
  // Shows what can be asked instead of guessing: the abilities, up to five sources with up to six
  // column names each, and sample questions that are also offered as options.
  if (!t || !understood()) {
    std::vector<std::string> suggestions = data::suggested_questions(tables_);
    out.text = "I couldn't read that question against your data. ";
    out.text += kAbilitiesText;
    out.text += "\n\nYour sources: ";
    for (std::size_t i = 0; i < tables_.size() && i < 5; ++i) {
      std::string columns;
      for (std::size_t c = 0; c < tables_[i].columns.size() && c < 6; ++c)
        columns += (c ? ", " : "") + tables_[i].columns[c].name;
      if (tables_[i].columns.size() > 6) columns += ", …";
      out.text += (i ? "; " : "") + bold(tables_[i].source.name) + " (" + columns + ")";
    }
    out.text += ".\n\nYou could ask:\n";
    json options = json::array();
    for (const std::string& s : suggestions) {
      out.text += "- " + s + "\n";
      options.push_back(s);
    }
    if (!options.empty())
      out.interaction = {{"kind", "choice"}, {"question", "Try one of these questions"}, {"options", options}};
    return out;
  }
  // The question was read but `run_query` left no result, so the stored error is passed on to the
  // user.
  if (!result_) {
    out.text = "I read the question against " + bold(t->source.name) + " but the query could not run: " + error_;
    return out;
  }
  const QueryPlan& plan = reading_.plan;
  const data::QueryResult& r = *result_;
  std::string unit = unit_for(*t, plan);
  std::string what = what_of(*t, plan);
  std::string scope = scope_of(*t, plan);
  json components = json::array();
  std::string text;

  switch (r.query.shape) {
    case data::BuiltQuery::Shape::kScalar: {
      // With no matching rows a count is truly 0 and is given as the answer, while a sum, average,
      // minimum or maximum of nothing is reported as having no figure.
      if (!r.value ||
          (r.matched == 0 && plan.aggregate != Aggregate::kCount && plan.aggregate != Aggregate::kCountDistinct)) {
        text = "No rows of " + bold(t->source.name) + " match" + scope + ", so there is no " + what + " to give.";
        components.push_back(metric(capitalised(what), "—", "no matching rows"));
        break;
      }
      std::string figure = figure_text(*r.value, unit);
      text = bold(figure) + " — " + what + scope + " in " + bold(t->source.name) + ".\n\nComputed from " +
             plural(r.matched, "matching row", "matching rows") + ".";
      // `substr(1)` drops the leading space that `scope_of` puts first. The emptiness test has to
      // come before it, as position 1 is out of range for an empty string and would throw.
      components.push_back(metric(capitalised(what), figure, scope.empty() ? t->source.name : scope.substr(1)));
      components.push_back(metric("Rows used", format_count(r.matched)));
      break;
    }
    case data::BuiltQuery::Shape::kGroups: {
      if (r.groups.empty()) {
        text = "No rows of " + bold(t->source.name) + " match" + scope + ", so there is nothing to break down.";
        break;
      }
      // A limit turns periods into a ranking: "top 3 months" is worded, listed and charted like
      // any other top N, not as a trend.
      bool trend = plan.grain != Grain::kNone && plan.limit == 0;
      const Column* d = column_of(*t, plan.dimension);
      std::string by = plan.grain != Grain::kNone ? std::string(data::grain_name(plan.grain)) : (d ? d->name : "group");
      std::string title = capitalised(what) + " by " + by + scope;
      if (trend) {
        // Taking the last group as the latest relies on a trend's groups being in order of time,
        // oldest first.
        const data::Group& last = r.groups.back();
        text = bold(figure_text(last.value, unit)) + " — " + what + " in " + period_label(last.label, plan.grain) +
               ", the latest " + by + scope + " in " + bold(t->source.name) + ".";
        if (r.groups.size() > 1) {
          const data::Group& before = r.groups[r.groups.size() - 2];
          text += " The " + by + " before (" + period_label(before.label, plan.grain) +
                  "): " + figure_text(before.value, unit);
          if (before.value != 0) {
            // From 80 to 100 gives 20 / 80 * 100, "up 25.0%". The word carries the direction, so
            // the percentage is printed without a sign.
            double change = (last.value - before.value) / std::fabs(before.value) * 100;
            text += std::string(", ") + (change >= 0 ? "up " : "down ") + percent_text(std::fabs(change));
          }
          text += ".";
        }
        components.push_back(
            metric("Latest " + by, figure_text(last.value, unit), period_label(last.label, plan.grain)));
        components.push_back(metric("Periods", format_count(static_cast<int64_t>(r.groups.size()))));
      } else if (plan.share) {
        // The headline names the first group as the largest, so it relies on the query returning
        // groups by falling value for a share.
        const data::Group& top = r.groups.front();
        text = bold(group_label(top.label)) + " holds the largest share of " + what + scope + ": " +
               bold(percent_text(top.share)) + " (" + figure_text(top.value, unit) + ") in " + bold(t->source.name) +
               ".";
        for (std::size_t i = 0; i < r.groups.size() && i < 4; ++i) {
          components.push_back(metric(group_label(r.groups[i].label), percent_text(r.groups[i].share),
                                      figure_text(r.groups[i].value, unit)));
        }
      } else {
        const data::Group& top = r.groups.front();
        bool lowest = plan.ascending;
        // Only a limit above 1 gets a "Top" or "Bottom" heading. The number is capped at the
        // groups found: top 10 of 4 regions reads "Top 4".
        std::string rank = plan.limit > 1 ? (lowest ? "Bottom " : "Top ") +
                                                std::to_string(std::min<std::size_t>(plan.limit, r.groups.size())) +
                                                " " + by + " by " + what
                                          : "";
        text = bold(group_label(top.label)) + " has the " + (lowest ? "lowest " : "highest ") + what + scope + ": " +
               bold(figure_text(top.value, unit)) + " in " + bold(t->source.name) + ".";
        if (!rank.empty()) text = rank + scope + ": " + text;
        // Two to eight groups are listed in the sentence itself; a longer breakdown is left to the
        // table. `pop_back` in this branch removes the closing full stop so that "; then" can
        // follow.
        if (plan.limit == 0 && r.groups.size() > 1 && r.groups.size() <= 8) {
          // A breakdown of a few groups names every one of them up front.
          text.pop_back();
          text += "; then ";
          for (std::size_t i = 1; i < r.groups.size(); ++i) {
            if (i > 1) text += ", ";
            text += group_label(r.groups[i].label) + " " + figure_text(r.groups[i].value, unit);
          }
          text += ".";
        }
        components.push_back(metric(group_label(top.label), figure_text(top.value, unit), capitalised(what)));
        components.push_back(metric(capitalised(by) + " values", format_count(static_cast<int64_t>(r.groups.size()))));
      }
      // Replaces the text and blocks built above for the two-value case, so it has to come after
      // them. The table and chart below are still added.
      if (reading_.side_by_side && r.groups.size() == 2) {
        // The two named values and how far apart they are.
        const data::Group& a = r.groups[0];
        const data::Group& b = r.groups[1];
        // The difference runs from the first value to the second: 150 against 100 is "50 higher
        // (+50.0%)". The second value is the base, so the percentage is left out when it is zero.
        double diff = a.value - b.value;
        text = bold(group_label(a.label)) + ": " + bold(figure_text(a.value, unit)) + " against " +
               bold(group_label(b.label)) + ": " + bold(figure_text(b.value, unit)) + " — " + what + scope + " in " +
               bold(t->source.name) + ". " + group_label(a.label) + " is " + figure_text(std::fabs(diff), unit) +
               (diff >= 0 ? " higher" : " lower");
        if (b.value != 0)
          text += " (" + std::string(diff >= 0 ? "+" : "-") + percent_text(std::fabs(diff / b.value * 100)) + ")";
        text += ".";
        // Cleared because the blocks pushed so far describe a leader and its followers, not a
        // comparison of two equals.
        components.clear();
        components.push_back(metric(group_label(a.label), figure_text(a.value, unit), capitalised(what)));
        components.push_back(metric(group_label(b.label), figure_text(b.value, unit), capitalised(what)));
        components.push_back(metric("Difference", (diff >= 0 ? "+" : "-") + figure_text(std::fabs(diff), unit)));
      }
      // Passing `kNone` for anything but a trend makes a long table keep its first rows, the
      // leaders of a ranking, instead of its last.
      std::string table = markdown_table(capitalised(by), capitalised(what), r.groups, unit, plan.share,
                                         trend ? plan.grain : Grain::kNone);
      while (!table.empty() && table.back() == '\n') table.pop_back();
      text += "\n\n" + table;
      components.push_back(chart(title, r.groups, additive(plan), trend, plan.grain));
      // Rankings and shares also get a table block. It holds every group returned, whereas the
      // Markdown table stops at twelve rows.
      if (plan.limit > 0 || plan.share) {
        json rows = json::array();
        std::string value_header = capitalised(what);
        for (const data::Group& g : r.groups) {
          json row{{capitalised(by), group_label(g.label)}, {value_header, figure_text(g.value, unit)}};
          if (plan.share) row["Share"] = percent_text(g.share);
          rows.push_back(row);
        }
        json columns = json::array({capitalised(by), value_header});
        if (plan.share) columns.push_back("Share");
        components.push_back({{"type", "table"}, {"title", title}, {"columns", columns}, {"rows", rows}});
      }
      break;
    }
    case data::BuiltQuery::Shape::kCompare: {
      // A period without rows has no value at all, which is different from 0 and is worded that
      // way.
      std::string current = r.current ? figure_text(*r.current, unit) : "no figure";
      std::string previous = r.previous ? figure_text(*r.previous, unit) : "no figure";
      std::string no_range_scope = scope_of(*t, plan, false);
      // Both `plan.range` and `plan.previous` are dereferenced in this case without a test: a
      // comparison result presupposes a plan that holds the two.
      text = bold(current) + " — " + what + no_range_scope + " in " + plan.range->label + " in " + bold(t->source.name);
      std::string change_text = "—";
      if (r.current && r.previous && *r.previous != 0) {
        double diff = *r.current - *r.previous;
        double pct = diff / std::fabs(*r.previous) * 100;
        // Only the plus sign is added by hand, since a negative percentage prints its own minus.
        // From 200 to 150 the metric shows "-25.0%" while the sentence says "down 25.0%".
        change_text = (diff >= 0 ? "+" : "") + percent_text(pct);
        text += std::string(", ") + (diff >= 0 ? "up " : "down ") + percent_text(std::fabs(pct)) + " from " + previous +
                " in " + plan.previous->label + " (" + (diff >= 0 ? "+" : "-") + figure_text(std::fabs(diff), unit) +
                ").";
      } else {
        text += "; " + plan.previous->label + " has " + previous + " to compare with.";
      }
      components.push_back(metric(plan.range->label, current, capitalised(what)));
      components.push_back(metric(plan.previous->label, previous, capitalised(what)));
      components.push_back(metric("Change", change_text));
      // The earlier period comes first so the bars read in order of time. A missing figure is
      // drawn as a bar of zero height, although the metrics say "no figure".
      components.push_back(
          chart(capitalised(what) + no_range_scope,
                {{plan.previous->label, r.previous.value_or(0), 0}, {plan.range->label, r.current.value_or(0), 0}},
                false, false, Grain::kNone));
      break;
    }
    case data::BuiltQuery::Shape::kPart: {
      std::string filters = filters_text(*t, plan);
      std::string range = plan.range ? " in " + plan.range->label : "";
      // A share of nothing can't be worked out, so a missing or zero whole ends here, before the
      // division.
      if (!r.whole || *r.whole == 0) {
        text = "There is no " + what + range + " in " + bold(t->source.name) + " to take a share of.";
        break;
      }
      // A missing part means that none of the whole came from the filtered rows, so it counts as
      // 0%. Otherwise 30 of 120 gives "25.0%".
      double part = r.part.value_or(0);
      double pct = part / *r.whole * 100;
      text = bold(percent_text(pct)) + " of the " + what + range + " comes from " + filters + ": " +
             figure_text(part, unit) + " of " + figure_text(*r.whole, unit) + " in " + bold(t->source.name) + ".";
      components.push_back(metric("Share of " + what, percent_text(pct), filters));
      components.push_back(metric(filters, figure_text(part, unit)));
      components.push_back(metric("All" + range, figure_text(*r.whole, unit)));
      break;
    }
  }

  // The figure first, then one line on how the question was read, so a misreading shows at once.
  {
    // The first blank line ends the lead sentence, so the reading goes between it and the table or
    // row count that follows. A text of one paragraph, such as a comparison, gets it at the end.
    // The cases above must therefore not put a blank line inside their lead.
    std::size_t end = text.find("\n\n");
    std::string line = "_" + reading_line(*t, plan, r) + "_";
    text = end == std::string::npos ? text + "\n\n" + line : text.substr(0, end) + "\n\n" + line + text.substr(end);
  }
  if (!reading_.alternatives.empty()) {
    // Another reading fits as well: say which one was answered and offer the others to pick.
    bool grouped = !plan.dimension.empty();
    // Counts the answered plan and its alternatives together, so one grouped reading is enough for
    // the ungrouped ones to be marked "overall".
    for (const QueryPlan& other : reading_.alternatives) grouped = grouped || !other.dimension.empty();
    json options = json::array();
    std::string list;
    for (std::size_t i = 0; i < reading_.alternatives.size(); ++i) {
      std::string label = choice_label(*t, reading_.alternatives[i], grouped);
      options.push_back(label);
      list += (i == 0 ? "" : i + 1 == reading_.alternatives.size() ? " or " : ", ") + label;
    }
    // The answered reading is labelled by the same function as the options, so the user can tell
    // exactly how they differ.
    std::string answered = choice_label(*t, plan, grouped);
    text += "\n\nYour question could also mean " + list + ". I answered " + answered +
            "; choose another reading below to see it.";
    out.interaction = {{"kind", "choice"},
                       {"question", answered + ", or " + to_lower(list.substr(0, 1)) + list.substr(1) + "?"},
                       {"options", options}};
  }
  for (const std::string& note : reading_.notes) text += "\n\n" + note;
  // States how many rows the figure rests on. A truncated import takes precedence over the
  // whole-file note, so the two never appear together.
  if (t->truncated) {
    text += "\n\nThis was computed on the " + format_count(t->row_count) + " stored rows of " + t->source.name +
            "; the imported file has " + format_count(t->total_rows) + " rows.";
  } else if (t->whole_file) {
    text += "\n\nThis was computed on all " + format_count(t->row_count) + " rows of " + t->source.name + ".";
  }
  std::string worth;
  for (const Finding& f : findings) {
    // The stored-rows caveat above already says what this finding says.
    if (t->truncated && f.title.rfind("Only part of ", 0) == 0) continue;
    worth += "- " + f.title + (f.detail.empty() ? "" : ": " + f.detail) + "\n";
  }
  // The heading is added only when a finding is left after the skip, so it never stands over an
  // empty list.
  if (!worth.empty()) text += "\n\n**Worth a look:**\n" + worth;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  text += "\n\n_The query I ran is shown under the answer._";
  // Added last, after the blocks of the chosen case, and collapsed: the query is there for whoever
  // wants to check the figure. Cases that found no rows get this block as well.
  components.push_back({{"type", "text"}, {"title", "Query"}, {"content", r.query.display}, {"collapsed", true}});
  out.text = text;
  std::string title = capitalised(what) + scope;
  if (r.query.shape == data::BuiltQuery::Shape::kGroups) {
    const Column* d = column_of(*t, plan.dimension);
    std::string by = plan.grain != Grain::kNone ? std::string(data::grain_name(plan.grain)) : (d ? d->name : "group");
    // Rebuilt here because the title made for the chart is local to its case; the two should stay
    // worded alike.
    title = capitalised(what) + " by " + by + scope;
  }
  out.rich_response = {{"title", title}, {"summary", t->source.name}, {"components", components}};
  out.sources = json::array({{{"name", t->source.name}}});
  return out;
}

// Saves what a later question needs to build on this one; `previous_reading` reads it back. Null
// without a result, so a failed or misunderstood question leaves nothing to follow up.
json Analyst::memory() const {
  const data::TypedTable* t = table();
  if (!t || !result_) return nullptr;
  json memory{{"source", t->source.key}, {"plan", reading_.plan.to_json()}};
  if (!reading_.alternatives.empty()) {
    // Must be worked out as in `answer`, or the stored question would differ from the option
    // shown, for example by a missing "overall".
    bool grouped = !reading_.plan.dimension.empty();
    for (const QueryPlan& other : reading_.alternatives) grouped = grouped || !other.dimension.empty();
    json choices = json::array();
    for (const QueryPlan& other : reading_.alternatives)
      choices.push_back({{"question", choice_label(*t, other, grouped)}, {"plan", other.to_json()}});
    memory["choices"] = choices;
  }
  return memory;
}

// Rebuilds the reading stored by `memory`. Null, any other non-object, an empty source or a plan
// that doesn't parse gives no previous reading, and the next question is then read on its own.
std::optional<data::PreviousReading> previous_reading(const json& memory) {
  // Has to come first, because `value` throws on JSON that is not an object.
  if (!memory.is_object()) return std::nullopt;
  std::string source = memory.value("source", "");
  // Conversations stored before the rename keep their plan under the earlier JSON key.
  const json& stored = memory.contains("plan") ? memory["plan"] : memory.value("spec", json());
  auto plan = data::QueryPlan::from_json(stored);
  if (source.empty() || !plan) return std::nullopt;
  data::PreviousReading previous{source, *plan};
  if (const auto choices = memory.find("choices"); choices != memory.end() && choices->is_array()) {
    for (const json& choice : *choices) {
      // Checking the question here makes the later `choice["question"]` valid: on a const object,
      // `operator[]` requires the key to exist. A malformed choice is skipped and the others are
      // kept.
      if (!choice.is_object() || !choice.value("question", json()).is_string()) continue;
      if (auto chosen = data::QueryPlan::from_json(choice.value("plan", json())))
        previous.choices.emplace_back(choice["question"].get<std::string>(), std::move(*chosen));
    }
  }
  return previous;
}

}  // namespace velmora::agent
