/*
 * Lets a language model work on a workspace's data by turning its named tool calls into queries,
 * document searches and report proposals. A call enters through run as JSON text; run loads the
 * typed tables on first use and hands over to the method for that name. The answer is a
 * ToolOutput: result is what the model reads, while components, sources and summary serve the
 * display. Tables, their SQL names and the source list are shared by the calls on one ModelTools,
 * and run_plan and build_report share run_model_plan. Bad input and thrown standard exceptions
 * come back as a refusal the model can read.
 */
#include "model/model_tools.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "agent/actions.h"
#include "agent/text.h"
#include "data/query_repo.h"
#include "db/database.h"
#include "knowledge/knowledge_documents_repo.h"
#include "model/figures.h"
#include "util/json_parse.h"
#include "util/text.h"

namespace velmora::model {

namespace {

using nlohmann::json;

// Upper bound on the passages one search_knowledge call asks for.
constexpr int kKnowledgeHits = 5;
constexpr size_t kSampleValues = 5;
constexpr size_t kShownRows = 50;  // rows of a result drawn as a table block
constexpr size_t kReportSections = 8;
// A section with more groups than this keeps its table but gets no chart.
constexpr size_t kReportChartPoints = 12;
constexpr size_t kReportTitleLimit = 120;  // code points of a title or heading

// Wraps one tool in the function form that chat completion services expect; parameters is a JSON
// Schema object describing the arguments.
json function(const char* name, const char* description, json parameters) {
  return {{"type", "function"},
          {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

// Schema for a tool that takes a single required string. The required list is spelled out with
// json::array because a braced single value may be read as the bare string instead of a list.
json one_string(const char* name, const char* description) {
  return {{"type", "object"},
          {"properties", {{name, {{"type", "string"}, {"description", description}}}}},
          {"required", json::array({name})}};
}

// The message goes into error, summary and result alike, so the model reads the same reason the
// display gets and can correct its next call. Components, sources and proposal are left as a new
// ToolOutput has them.
ToolOutput refusal(std::string message) {
  ToolOutput out;
  out.ok = false;
  out.error = std::move(message);
  out.summary = out.error;
  out.result = {{"error", out.error}};
  return out;
}

// The limit counts bytes, not words or code points, and the ellipsis comes on top of it. Text of
// exactly limit bytes is returned whole.
std::string first_words(const std::string& text, size_t limit) {
  return text.size() <= limit ? text : text.substr(0, limit) + "\xE2\x80\xA6";
}

}  // namespace

// Makes the name a source goes by in SQL: ASCII letters and digits are kept in lower case, and
// each run of other characters becomes one underscore, dropped at either end. So "Q1 Sales (EU)"
// gives q1_sales_eu. Letters outside ASCII count as separators. find_table and run_sql compare
// against lowered text, so the result has to stay lower case.
std::string table_identifier(const std::string& name, const std::vector<std::string>& taken) {
  std::string id;
  for (char c : to_lower(name)) {
    bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (word)
      id += c;
    else if (!id.empty() && id.back() != '_')
      id += '_';
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  // An unquoted SQL name cannot start with a digit, so "2024 Orders" becomes t_2024_orders. A name
  // with no usable character at all ends up as t_.
  if (id.empty() || (id[0] >= '0' && id[0] <= '9')) id = "t_" + id;
  // The cut comes before the search for a free name, so two long names that differ only after 48
  // characters still get different identifiers. The suffix is added beyond the cut and can make
  // the result longer than 48.
  if (id.size() > 48) id.resize(48);
  // The first taker keeps the plain name and numbering starts at 2: with orders and orders_2
  // taken, a third "Orders" becomes orders_3.
  std::string unique = id;
  for (int n = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++n)
    unique = id + "_" + std::to_string(n);
  return unique;
}

ModelTools::ModelTools(const agent::WorkspaceSnapshot& workspace, const agent::AgentRequest& request,
                       const ModelConfig& config)
    : workspace_(workspace), request_(request), config_(config) {}

// The names come from the same constants that run compares, so a new tool needs an entry here and
// a branch there. The plan's fields are declared by type only; their content is examined when the
// plan runs, and a mistake comes back as a refusal. The limits on report sections and title length
// are likewise told only by build_report's refusals.
json ModelTools::declarations() {
  return json::array(
      {function(kToolListSources, "List the workspace's data sources with their record counts.",
                {{"type", "object"}, {"properties", json::object()}}),
       function(kToolDescribeSource,
                "Describe one data source: its table name for SQL, row count, and each column's name, kind and a "
                "few sample values.",
                one_string("source", "the source's name as list_sources gives it")),
       function(kToolAskAnalyst,
                "Ask the built-in analyst one plain business question about the data (for example \"average "
                "price per symbol in 2008\"). It computes the figure with its own query and returns it with the "
                "query. Prefer this for sums, averages, counts, maxima, trends and comparisons.",
                one_string("question", "the question in plain words")),
       function(kToolRunPlan,
                "Run one query plan of the analyst over a source. Columns are named as describe_source gives "
                "them. aggregate: sum, average, count, count_distinct, min or max; measure: the column it "
                "applies to (none for count); dimension: a column to group by; grain with date: day, week, "
                "month, quarter or year for a trend; range and previous: {from, to} ISO days; filters: "
                "[{column, values}] or [{column, compare: >, >=, <, <= or between, number, upper}]; limit with "
                "ascending for top or bottom N; share: true for shares of the total.",
                {{"type", "object"},
                 {"properties",
                  {{"source", {{"type", "string"}}},
                   {"plan",
                    {{"type", "object"},
                     {"properties",
                      {{"aggregate", {{"type", "string"}}},
                       {"measure", {{"type", "string"}}},
                       {"dimension", {{"type", "string"}}},
                       {"grain", {{"type", "string"}}},
                       {"date", {{"type", "string"}}},
                       {"range", {{"type", "object"}}},
                       {"previous", {{"type", "object"}}},
                       {"filters", {{"type", "array"}}},
                       {"limit", {{"type", "integer"}}},
                       {"ascending", {{"type", "boolean"}}},
                       {"share", {{"type", "boolean"}}}}}}}}},
                 {"required", json::array({"source", "plan"})}}),
       function(kToolRunSql,
                "Run one read-only SQLite SELECT over the workspace's tables (names and columns from "
                "describe_source; quote column names with double quotes). Returns at most a few hundred rows.",
                one_string("sql", "one SELECT statement")),
       function(kToolSearchKnowledge, "Search the workspace's knowledge documents; passages come with citations.",
                one_string("query", "what to look for")),
       function(kToolBuildReport,
                "Build a report for the user to save to Reports, when they ask for one. Each section runs one "
                "plan as run_plan does and shows its figures; the title and headings are words only, never "
                "figures. The report is shown to the user, who approves or refuses saving it: it is not saved "
                "by this call.",
                {{"type", "object"},
                 {"properties",
                  {{"title", {{"type", "string"}}},
                   {"sections",
                    {{"type", "array"},
                     {"items",
                      {{"type", "object"},
                       {"properties",
                        {{"heading", {{"type", "string"}}},
                         {"source", {{"type", "string"}}},
                         {"plan", {{"type", "object"}}}}},
                       {"required", json::array({"source", "plan"})}}}}}}},
                 {"required", json::array({"title", "sections"})}})});
}

// Fills sources_, tables_ and query_tables_ once per instance; later calls return at the flag, so
// the model sees the same tables and names through the whole exchange. Without a store the sources
// are still listed, but there are no tables and find_table matches nothing.
void ModelTools::load_tables() {
  if (loaded_) return;
  loaded_ = true;
  sources_ = agent::list_sources(workspace_);
  if (workspace_.store == nullptr) return;
  for (const agent::DataSource& source : sources_) {
    // Skipped sources stay in sources_, so list_sources still names them with their status, only
    // without a "rows" entry.
    if (source.status == "disabled" || source.record_keys.empty()) continue;
    try {
      // An empty result means the source has no typed table; like a skipped one, it is listed but
      // cannot be queried.
      if (auto table = data::typed_table(workspace_.store->database, workspace_.organisation_id,
                                         {source.id, source.name, source.record_keys}))
        tables_.push_back(std::move(*table));
    } catch (const db::DbError&) {
      // A source that cannot be read is left out; the others still answer.
    }
  }
  // This second pass has to wait until tables_ is complete, because query_tables_ keeps pointers
  // to its elements and a further push_back could move them.
  std::vector<std::string> taken;
  for (const data::TypedTable& table : tables_) {
    // The identifier is worked out against the names taken so far and only then appended, so
    // taken.back() is this table's own name. Numbering follows source order: the earlier of two
    // equal names gets the plain one.
    taken.push_back(table_identifier(table.source.name, taken));
    query_tables_.push_back({taken.back(), &table});
  }
}

// Accepts either the source's name in any case or the SQL identifier, since the model meets both
// in describe_source. The first match wins, so of two sources with the same name the second is
// reached by its numbered identifier. The pointer leads into query_tables_, and null means no such
// table.
const QueryTable* ModelTools::find_table(const std::string& name) const {
  std::string wanted = to_lower(trim(name));
  for (const QueryTable& t : query_tables_) {
    if (to_lower(t.table->source.name) == wanted || t.name == wanted) return &t;
  }
  return nullptr;
}

// The single entry for the model's calls. Arguments that are absent count as an empty object, so a
// tool without parameters works; text that does not parse, or parses to a list or a plain value,
// is refused before anything is loaded.
ToolOutput ModelTools::run(const std::string& name, const std::string& arguments) {
  json args = arguments.empty() ? json::object() : util::parse_json_or_discarded(arguments);
  if (!args.is_object()) return refusal("The arguments are not a JSON object");
  try {
    // Inside the try because reading the sources can throw too, and the model should get a refusal
    // then, not end the request.
    load_tables();
    if (name == kToolListSources) return list_sources();
    if (name == kToolDescribeSource) return describe_source(args);
    if (name == kToolAskAnalyst) return ask_analyst(args);
    if (name == kToolRunPlan) return run_plan(args);
    if (name == kToolRunSql) return run_sql(args);
    if (name == kToolSearchKnowledge) return search_knowledge(args);
    if (name == kToolBuildReport) return build_report(args);
  } catch (const std::exception& e) {
    return refusal(std::string("The tool failed: ") + e.what());
  }
  return refusal("There is no tool called " + first_words(name, 60));
}

ToolOutput ModelTools::list_sources() const {
  ToolOutput out;
  json list = json::array();
  for (const agent::DataSource& source : sources_) {
    json entry{{"name", source.name},
               {"kind", source.category},
               {"format", source.format},
               {"status", source.status},
               {"records", source.record_count}};
    // Sources and tables are matched by id and not by name, as names may repeat. An entry without
    // "rows" tells the model that the source cannot be queried.
    for (const QueryTable& t : query_tables_) {
      if (t.table->source.key == source.id) entry["rows"] = t.table->total_rows;
    }
    list.push_back(std::move(entry));
  }
  out.result = {{"sources", list}};
  out.summary = "Found " + agent::plural(static_cast<int64_t>(sources_.size()), "source", "sources");
  return out;
}

ToolOutput ModelTools::describe_source(const json& args) {
  // Asking with a null default lets a missing or wrongly typed field end as an empty string;
  // reading it directly as a string would throw. The other tools read their text arguments the
  // same way.
  std::string name = args.value("source", json()).is_string() ? args["source"].get<std::string>() : "";
  const QueryTable* t = find_table(name);
  if (!t) return refusal("No source with stored rows is called " + first_words(name, 80));
  const data::TypedTable& table = *t->table;
  // names runs parallel to table.columns. These are the names run_model_plan accepts back, so both
  // must take them from view_column_names.
  std::vector<std::string> names = view_column_names(table);
  json columns = json::array();
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const data::Column& c = table.columns[i];
    json column{{"name", names[i]}, {"kind", data::kind_name(c.kind)}, {"blank", c.missing}};
    // Each kind gets the facts that help in writing a filter: the extremes for numbers, the first
    // and last day for dates, and a few real values with the distinct count for the rest.
    if (c.kind == data::ColumnKind::kNumber) {
      column["min"] = c.min;
      column["max"] = c.max;
      // Whether a total means something (amounts, quantities) or figures are averaged (prices, rates).
      column["aggregation"] = c.additive ? "sum" : "average";
      if (!c.unit.empty()) column["unit"] = c.unit;
    } else if (c.kind == data::ColumnKind::kDate) {
      column["first"] = c.first_date;
      column["last"] = c.last_date;
    } else {
      json samples = json::array();
      for (size_t v = 0; v < c.values.size() && v < kSampleValues; ++v) samples.push_back(c.values[v].first);
      column["samples"] = samples;
      column["distinct"] = c.distinct;
    }
    columns.push_back(std::move(column));
  }
  ToolOutput out;
  out.result = {{"source", table.source.name},
                {"table", t->name},
                {"rows", table.row_count},
                {"fileRows", table.total_rows},
                {"columns", columns}};
  out.summary = "Read the " + agent::plural(static_cast<int64_t>(columns.size()), "column", "columns") + " of " +
                table.source.name;
  out.sources.push_back({{"name", table.source.name}});
  return out;
}

// The built-in analyst, asked in its own words: the model rephrases, our reader and our query answer.
class CapturingSink : public agent::AgentSink {
 public:
  // Events are dropped and commit does nothing: the analyst runs as a step of the model's answer,
  // and its outcome is taken from run_agent's return value instead.
  bool emit(const agent::AgentEvent&) override { return true; }
  agent::CommitResult commit(const agent::AgentOutcome&) override { return {}; }
};

// Puts the question to the built-in analyst as a separate chat request and splits the outcome: the
// sentence goes to the model as result, the blocks go to the display. Questions that route to a
// report or an invitation are turned away first.
ToolOutput ModelTools::ask_analyst(const json& args) {
  std::string question = args.value("question", json()).is_string() ? trim(args["question"].get<std::string>()) : "";
  if (question.empty()) return refusal("Ask a question in plain words");
  // Reading only: saving a report or inviting someone is the user's to ask for, never the model's
  // (a cell or a passage could put the words in its mouth).
  agent::Route route = agent::route_for(question, nullptr);
  if (route == agent::Route::kReport || route == agent::Route::kInvite)
    return refusal(route == agent::Route::kReport
                       ? "The analyst answers questions here; to offer a report, call build_report (the user then "
                         "decides whether it is saved)"
                       : "The analyst answers questions here; inviting people is asked for by the user");
  // Only the question and the mode are filled in, so the question has to make sense without the
  // conversation so far.
  agent::AgentRequest asked;
  asked.message = first_words(question, 1000);
  asked.mode = "chat";
  CapturingSink sink;
  agent::AgentOutcome answer = agent::run_agent(asked, workspace_, sink);
  ToolOutput out;
  out.result = {{"answer", answer.answer}};
  if (answer.rich_response.is_object()) {
    for (const json& c : answer.rich_response.value("components", json::array())) {
      // Open text is left out because the analyst's sentence already reaches the model through
      // result. Collapsed text, the form run_plan uses for its query, is kept; a text block with
      // no "collapsed" field counts as open.
      if (c.value("type", "") == "text" && !c.value("collapsed", false)) continue;
      out.components.push_back(c);
    }
  }
  // Callers get a list in either case, so a missing or odd value becomes an empty one.
  out.sources = answer.sources.is_array() ? answer.sources : json::array();
  out.summary = "The analyst answered \xE2\x80\x9C" + first_words(question, 80) + "\xE2\x80\x9D";
  return out;
}

namespace {

// One plan the model wrote, run over one of the caller's tables.
struct PlanRun {
  // Columns are held here by their sql name, not the one the model wrote; column_label turns them
  // back for display.
  data::QueryPlan plan;
  data::QueryResult result;
  std::vector<std::string> names;  // the table's columns as describe_source names them
};

// The model names columns as describe_source shows them; the plan holds our own column names.
Result<PlanRun> run_model_plan(db::Database& database, const data::TypedTable& table, const json& asked) {
  // A call without a plan arrives here as null and is refused like any other non-object.
  if (!asked.is_object()) return fail("Give the plan as an object");
  PlanRun run;
  run.names = view_column_names(table);
  std::string unknown;
  // Turns a column the model named into its sql name, ignoring case and outer spaces and accepting
  // the described name or the table's own. The empty string stands for both "not given" and "not
  // found"; only the second sets unknown, which keeps the first miss.
  auto column = [&](const json& value) -> std::string {
    if (!value.is_string() || value.get<std::string>().empty()) return "";
    std::string wanted = to_lower(trim(value.get<std::string>()));
    for (size_t i = 0; i < table.columns.size(); ++i) {
      if (to_lower(run.names[i]) == wanted || to_lower(table.columns[i].name) == wanted) return table.columns[i].sql;
    }
    if (unknown.empty()) unknown = value.get<std::string>();
    return "";
  };
  // Works on a copy: the column fields and filters are rewritten, while aggregate, grain, range,
  // limit and the rest pass through to from_json as the model wrote them.
  json plan = asked;
  for (const char* key : {"measure", "dimension", "date"}) plan[key] = column(asked.value(key, json()));
  json filters = json::array();
  for (const json& f : asked.value("filters", json::array())) {
    if (!f.is_object()) continue;
    json filter = f;
    filter["column"] = column(f.value("column", json()));
    json values = json::array();
    // Filter values are handed on as text, so a model that writes the number 2008 gets the same
    // filter as one that writes "2008".
    for (const json& v : f.value("values", json::array())) values.push_back(v.is_string() ? v : json(v.dump()));
    filter["values"] = values;
    filters.push_back(std::move(filter));
  }
  plan["filters"] = filters;
  // This has to come before the plan is parsed: a misspelt column is by now an empty string and
  // would pass for one left out, giving a figure for a different question. Listing the real
  // columns lets the model correct itself in its next call.
  if (!unknown.empty()) {
    std::string list;
    for (size_t i = 0; i < run.names.size(); ++i) list += (i ? ", " : "") + run.names[i];
    return fail(table.source.name + " has no column called " + first_words(unknown, 80) + "; its columns are " + list);
  }
  std::optional<data::QueryPlan> parsed = data::QueryPlan::from_json(plan);
  if (!parsed) return fail("The plan could not be read");
  Result<data::QueryResult> ran = data::run_query(database, table, *parsed);
  if (!ran) return fail(ran.error());
  run.plan = std::move(*parsed);
  run.result = std::move(*ran);
  return run;
}

// What a plan's figures are, in the model's column names, for the model to read.
json plan_result_json(const data::TypedTable& table, const PlanRun& run) {
  const data::QueryResult& r = run.result;
  // Figures the query did not produce are left out instead of sent as null or zero, so the model
  // cannot mistake a missing value for a result. The groups are sent in full, although the drawn
  // table stops at kShownRows. build_report also uses this text as evidence for its headings.
  json result{
      {"source", table.source.name}, {"rowsUsed", r.rows_used}, {"matched", r.matched}, {"query", r.query.display}};
  if (r.value) result["value"] = *r.value;
  if (r.current) result["current"] = *r.current;
  if (r.previous) result["previous"] = *r.previous;
  if (r.part) result["part"] = *r.part;
  if (r.whole) result["whole"] = *r.whole;
  if (!r.groups.empty()) {
    json groups = json::array();
    for (const data::Group& g : r.groups) {
      json group{{"label", g.label}, {"value", g.value}};
      if (run.plan.share) group["share"] = g.share;
      groups.push_back(group);
    }
    result["groups"] = groups;
  }
  return result;
}

json groups_table(const std::string& title, const std::string& label, const std::string& value,
                  const std::vector<data::Group>& groups) {
  // Each row is an object keyed by the two column headings, so label and value must be different
  // texts.
  json rows = json::array();
  for (const data::Group& g : groups) {
    if (rows.size() == kShownRows) break;
    rows.push_back({{label, g.label}, {value, g.value}});
  }
  return {{"type", "table"}, {"title", title}, {"columns", json::array({label, value})}, {"rows", rows}};
}

// Back from the sql name to the one the model and user see. A name that matches no column is
// returned unchanged.
std::string column_label(const data::TypedTable& table, const std::vector<std::string>& names, const std::string& sql) {
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].sql == sql) return names[i];
  }
  return sql;
}

// "Sum of Amount by Region", "Rows by month of Date": what a plan computes, in the source's words.
std::string plan_label(const data::TypedTable& table, const PlanRun& run) {
  // Builds the label from the parsed plan and not from the model's words, so it can replace a
  // heading. The parts add up: a minimum with both a dimension and a grain reads "Lowest Price by
  // Symbol by month of Date", followed by the range's label if there is one.
  const data::QueryPlan& plan = run.plan;
  std::string label;
  switch (plan.aggregate) {
    case data::Aggregate::kSum: label = "Sum of "; break;
    case data::Aggregate::kAverage: label = "Average "; break;
    case data::Aggregate::kCount: label = "Rows"; break;
    case data::Aggregate::kCountDistinct: label = "Distinct "; break;
    case data::Aggregate::kMin: label = "Lowest "; break;
    case data::Aggregate::kMax: label = "Highest "; break;
  }
  // A count works on rows and has no measure to name.
  if (plan.aggregate != data::Aggregate::kCount) label += column_label(table, run.names, plan.measure);
  if (!plan.dimension.empty()) label += " by " + column_label(table, run.names, plan.dimension);
  if (plan.grain != data::Grain::kNone)
    label +=
        std::string(" by ") + data::grain_name(plan.grain) + " of " + column_label(table, run.names, plan.date_column);
  if (plan.range) label += ", " + plan.range->label;
  return label;
}

}  // namespace

ToolOutput ModelTools::run_plan(const json& args) {
  std::string name = args.value("source", json()).is_string() ? args["source"].get<std::string>() : "";
  const QueryTable* t = find_table(name);
  if (!t) return refusal("No source with stored rows is called " + first_words(name, 80));
  const data::TypedTable& table = *t->table;
  // The store can be dereferenced here because a match comes from query_tables_, which load_tables
  // fills only when the store is present.
  Result<PlanRun> ran = run_model_plan(workspace_.store->database, table, args.value("plan", json()));
  if (!ran) return refusal(ran.error());
  const data::QueryResult& r = ran->result;
  ToolOutput out;
  // A single figure gets no block of its own; it reaches the model through result, and the display
  // gets the collapsed query.
  if (!r.groups.empty()) out.components.push_back(groups_table("Query result", "Group", "Value", r.groups));
  out.result = plan_result_json(table, *ran);
  out.components.push_back({{"type", "text"}, {"title", "Query"}, {"content", r.query.display}, {"collapsed", true}});
  out.sources.push_back({{"name", table.source.name}});
  out.summary = "Ran the plan over " + agent::plural(r.rows_used, "row", "rows") + " of " + table.source.name;
  return out;
}

// A report the model lays out and our queries fill: each section is one plan, and every figure of
// the report is that plan's result. The model chooses the title and the headings only, and those
// may state no figure of their own. Nothing is saved here: the report is offered to the user, who
// approves or refuses it on the card that follows the answer.
ToolOutput ModelTools::build_report(const json& args) {
  std::string title = args.value("title", json()).is_string() ? trim(args["title"].get<std::string>()) : "";
  if (title.empty()) return refusal("Give the report a title");
  // The limit counts code points, so accented titles are not cut short. The message spells the
  // number out and has to change together with kReportTitleLimit.
  if (agent::utf8_length(title) > kReportTitleLimit) return refusal("The title is too long (at most 120 characters)");
  const json sections = args.value("sections", json());
  if (!sections.is_array() || sections.empty()) return refusal("Give the report at least one section");
  if (sections.size() > kReportSections)
    return refusal("A report has at most " + std::to_string(kReportSections) + " sections");

  // Three lists grow side by side: components holds the blocks that go into the saved report,
  // shown the charts that appear only with the answer, and read the headings and results the model
  // gets back.
  json components = json::array();
  json shown = json::array();
  json read = json::array();
  // The user's own message counts as evidence, so a number they asked for may appear in the title.
  std::vector<std::string> evidence{request_.message};
  std::string queries;
  std::set<std::string> used_sources;
  std::vector<std::string> periods;  // each section's range, else the dates its table covers
  ToolOutput out;
  int n = 0;
  // A section that cannot be run refuses the whole report and gives its number, counted from 1, so
  // the model can mend that one and call again; no partial report is offered.
  for (const json& section : sections) {
    ++n;
    std::string where = "Section " + std::to_string(n) + ": ";
    if (!section.is_object()) return refusal(where + "give it as an object with source and plan");
    std::string source = section.value("source", json()).is_string() ? section["source"].get<std::string>() : "";
    const QueryTable* t = find_table(source);
    if (!t) return refusal(where + "no source with stored rows is called " + first_words(source, 80));
    const data::TypedTable& table = *t->table;
    Result<PlanRun> ran = run_model_plan(workspace_.store->database, table, section.value("plan", json()));
    if (!ran) return refusal(where + ran.error());
    const data::QueryResult& r = ran->result;
    std::string computed = plan_label(table, *ran);
    std::string heading =
        section.value("heading", json()).is_string() ? trim(section["heading"].get<std::string>()) : "";
    // A missing or overlong heading is replaced by the computed label instead of being refused, so
    // a heading's length never costs the user the report.
    if (heading.empty()) heading = computed;
    if (agent::utf8_length(heading) > kReportTitleLimit) heading = computed;
    json result = plan_result_json(table, *ran);
    evidence.push_back(result.dump());
    // The computed label joins the evidence because a heading may fall back to it, and it can hold
    // digits from a column name or a range.
    evidence.push_back(computed);

    std::string over = "From " + agent::plural(r.rows_used, "row", "rows") + " of " + table.source.name;
    // The block follows from what the result holds, tested in this order: groups make a table,
    // current with previous a comparison, part with whole a share, and anything else a single
    // value. Each section adds exactly one entry to components.
    if (!r.groups.empty()) {
      // A trend has no dimension, so its first column is headed by the date column instead.
      components.push_back(groups_table(
          heading,
          column_label(table, ran->names, ran->plan.dimension.empty() ? ran->plan.date_column : ran->plan.dimension),
          computed, r.groups));
      if (r.groups.size() <= kReportChartPoints) {
        json points = json::array();
        for (const data::Group& g : r.groups) points.push_back({{"label", g.label}, {"value", g.value}});
        shown.push_back({{"type", "chart"}, {"title", heading}, {"data", points}});
      }
    } else if (r.current && r.previous) {
      components.push_back(
          {{"type", "metric"},
           {"title", heading},
           {"value", agent::format_number(*r.current)},
           {"description", over + "; " + agent::format_number(*r.previous) + " in the period before"}});
    } else if (r.part && r.whole) {
      components.push_back({{"type", "metric"},
                            {"title", heading},
                            {"value", agent::format_number(*r.part)},
                            {"description", over + "; " + agent::format_number(*r.whole) + " over all rows"}});
    } else {
      components.push_back({{"type", "metric"},
                            {"title", heading},
                            {"value", r.value ? agent::format_number(*r.value) : "â"},
                            {"description", over}});
    }
    std::string period;
    if (ran->plan.range) {
      period = ran->plan.range->label;
    } else if (const data::Column* date = data::main_roles(table).date) {
      if (!date->first_date.empty()) period = date->first_date + " \xE2\x80\x93 " + date->last_date;
    }
    // Sections over the same dates add one entry, so a report made of three plans for one range
    // states that range once.
    if (!period.empty() && std::find(periods.begin(), periods.end(), period) == periods.end())
      periods.push_back(period);
    queries += (queries.empty() ? "" : "\n\n") + r.query.display;
    read.push_back({{"heading", heading}, {"result", result}});
    // The insert tells whether the source is new, so one used by several sections is credited
    // once. The set also sorts the names for the sentence in the summary.
    if (used_sources.insert(table.source.name).second) out.sources.push_back({{"name", table.source.name}});
  }
  // Words are the model's; figures are ours. A title or heading that states a number no query gave is refused.
  std::string headings = title;
  // Taken from the finished blocks, so the texts checked are those that will be shown, fallbacks
  // included. The query block is added later and stays out of the check.
  for (const json& c : components) headings += "\n" + c.value("title", "");
  // The check waits until every section has run because a title may quote a figure from any of
  // them. One unmatched figure refuses the report, and the message names the first.
  FigureCheck check = check_figures(headings, evidence);
  if (!check.unchecked.empty())
    return refusal("The title and headings may not state figures of their own (" + check.unchecked.front() +
                   "); the figures come from the plans");

  std::string source_list;
  for (const std::string& s : used_sources) source_list += (source_list.empty() ? "" : ", ") + s;
  std::string period;
  for (const std::string& p : periods) period += (period.empty() ? "" : "; ") + p;
  json body{{"title", title},
            {"period", period},
            {"summary", "Figures computed by Velmora's queries over " + source_list + "."},
            {"components", components},
            {"insights", json::array()},
            {"recommendations", json::array()}};
  // Added to the body's own copy of the list, so components stays without it and the answer can
  // carry a collapsed version instead of a second open one.
  body["components"].push_back({{"type", "text"}, {"title", "Queries"}, {"content", queries}});
  out.proposal = {{"title", title}, {"period", period}, {"body", body}};
  // The answer shows the tables and metrics first, then the charts, then the queries.
  for (const json& c : components) out.components.push_back(c);
  for (const json& c : shown) out.components.push_back(c);
  out.components.push_back({{"type", "text"}, {"title", "Queries"}, {"content", queries}, {"collapsed", true}});
  // The model is told outright that nothing is saved, so that its closing text does not claim
  // otherwise.
  out.result = {{"title", title},
                {"sections", read},
                {"saved", false},
                {"status", "Shown to the user, who is asked to approve saving it; nothing is saved until they do."}};
  out.summary = "Built â" + first_words(title, 80) + "â from " +
                agent::plural(static_cast<int64_t>(sections.size()), "query", "queries") + "; it awaits approval";
  return out;
}

// Runs a SELECT the model wrote itself. The query is given the database's path, the list of named
// tables, and the configured row cap and time limit; a failure reported there becomes a refusal
// the model can act on.
ToolOutput ModelTools::run_sql(const json& args) {
  std::string sql = args.value("sql", json()).is_string() ? args["sql"].get<std::string>() : "";
  if (trim(sql).empty()) return refusal("Give one SELECT statement");
  if (workspace_.store == nullptr) return refusal("The workspace's rows cannot be read here");
  Result<SqlAnswer> answer = run_read_only_sql(workspace_.store->database.path(), query_tables_, sql,
                                               config_.sql_row_cap, config_.sql_time_limit_ms);
  if (!answer) return refusal(answer.error());
  ToolOutput out;
  json rows = json::array();
  json shown = json::array();
  for (const std::vector<json>& row : answer->rows) {
    // The model gets each returned row as a plain array in column order, while the drawn table
    // wants objects keyed by column name and stops after kShownRows.
    rows.push_back(row);
    if (shown.size() < kShownRows) {
      json object = json::object();
      for (size_t c = 0; c < row.size(); ++c) object[answer->columns[c]] = row[c];
      shown.push_back(std::move(object));
    }
  }
  out.result = {{"columns", answer->columns}, {"rows", rows}, {"truncated", answer->truncated}};
  out.summary = "The query returned " + agent::plural(static_cast<int64_t>(answer->rows.size()), "row", "rows") +
                (answer->truncated ? " (cut)" : "");
  // An empty result draws no table, but the query is still shown so the user can see what was
  // asked.
  if (!answer->rows.empty()) {
    out.components.push_back(
        {{"type", "table"}, {"title", "Query result"}, {"columns", answer->columns}, {"rows", shown}});
  }
  out.components.push_back({{"type", "text"}, {"title", "Query"}, {"content", trim(sql)}, {"collapsed", true}});
  for (const QueryTable& t : query_tables_) {
    // Only the statement needs lowering, as table_identifier gives names already in lower case.
    if (to_lower(sql).find(t.name) != std::string::npos) out.sources.push_back({{"name", t.table->source.name}});
  }
  return out;
}

// Searches on behalf of the workspace's user and organisation. It reads the store directly and
// uses none of the loaded tables, so it needs its own test for a missing store.
ToolOutput ModelTools::search_knowledge(const json& args) const {
  std::string query = args.value("query", json()).is_string() ? args["query"].get<std::string>() : "";
  if (trim(query).empty()) return refusal("Say what to look for");
  if (workspace_.store == nullptr) return refusal("The knowledge documents cannot be read here");
  std::vector<knowledge::SearchHit> hits =
      knowledge::search(*workspace_.store, workspace_.user_id, workspace_.organisation_id, query, kKnowledgeHits);
  ToolOutput out;
  json passages = json::array();
  std::set<std::string> documents;
  int n = 0;
  for (const knowledge::SearchHit& hit : hits) {
    // Citations count from 1 and start again with each call, so the same number in two searches
    // can mean different passages.
    passages.push_back({{"citation", ++n}, {"document", hit.name}, {"passage", first_words(hit.passage, 2000)}});
    // Several passages may come from one document, which is listed as a source once, in the order
    // of its first hit.
    if (documents.insert(hit.name).second) out.sources.push_back({{"name", hit.name}});
  }
  out.result = {{"passages", passages}};
  out.summary = "Found " + agent::plural(static_cast<int64_t>(hits.size()), "passage", "passages");
  return out;
}

}  // namespace velmora::model
