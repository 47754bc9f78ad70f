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
#include "util/json_parse.h"
#include "util/text.h"

namespace velmora::model {

namespace {

using nlohmann::json;

constexpr int kKnowledgeHits = 5;
constexpr size_t kSampleValues = 5;
constexpr size_t kShownRows = 50;  // rows of a result drawn as a table block

json function(const char* name, const char* description, json parameters) {
  return {{"type", "function"},
          {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

json one_string(const char* name, const char* description) {
  return {{"type", "object"},
          {"properties", {{name, {{"type", "string"}, {"description", description}}}}},
          {"required", json::array({name})}};
}

ToolOutput refusal(std::string message) {
  ToolOutput out;
  out.ok = false;
  out.error = std::move(message);
  out.summary = out.error;
  out.result = {{"error", out.error}};
  return out;
}

std::string first_words(const std::string& text, size_t limit) {
  return text.size() <= limit ? text : text.substr(0, limit) + "\xE2\x80\xA6";
}

}  // namespace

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
  if (id.empty() || (id[0] >= '0' && id[0] <= '9')) id = "t_" + id;
  if (id.size() > 48) id.resize(48);
  std::string unique = id;
  for (int n = 2; std::find(taken.begin(), taken.end(), unique) != taken.end(); ++n)
    unique = id + "_" + std::to_string(n);
  return unique;
}

ModelTools::ModelTools(const agent::WorkspaceSnapshot& workspace, const agent::AgentRequest& request,
                       const ModelConfig& config)
    : workspace_(workspace), request_(request), config_(config) {}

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
                one_string("query", "what to look for"))});
}

void ModelTools::load_tables() {
  if (loaded_) return;
  loaded_ = true;
  sources_ = agent::list_sources(workspace_);
  if (workspace_.store == nullptr) return;
  for (const agent::DataSource& source : sources_) {
    if (source.status == "disabled" || source.record_keys.empty()) continue;
    try {
      if (auto table = data::typed_table(workspace_.store->database, workspace_.organisation_id,
                                         {source.id, source.name, source.record_keys}))
        tables_.push_back(std::move(*table));
    } catch (const db::DbError&) {
      // A source that cannot be read is left out; the others still answer.
    }
  }
  std::vector<std::string> taken;
  for (const data::TypedTable& table : tables_) {
    taken.push_back(table_identifier(table.source.name, taken));
    query_tables_.push_back({taken.back(), &table});
  }
}

const QueryTable* ModelTools::find_table(const std::string& name) const {
  std::string wanted = to_lower(trim(name));
  for (const QueryTable& t : query_tables_) {
    if (to_lower(t.table->source.name) == wanted || t.name == wanted) return &t;
  }
  return nullptr;
}

ToolOutput ModelTools::run(const std::string& name, const std::string& arguments) {
  json args = arguments.empty() ? json::object() : util::parse_json_or_discarded(arguments);
  if (!args.is_object()) return refusal("The arguments are not a JSON object");
  try {
    load_tables();
    if (name == kToolListSources) return list_sources();
    if (name == kToolDescribeSource) return describe_source(args);
    if (name == kToolAskAnalyst) return ask_analyst(args);
    if (name == kToolRunPlan) return run_plan(args);
    if (name == kToolRunSql) return run_sql(args);
    if (name == kToolSearchKnowledge) return search_knowledge(args);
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
  std::string name = args.value("source", json()).is_string() ? args["source"].get<std::string>() : "";
  const QueryTable* t = find_table(name);
  if (!t) return refusal("No source with stored rows is called " + first_words(name, 80));
  const data::TypedTable& table = *t->table;
  std::vector<std::string> names = view_column_names(table);
  json columns = json::array();
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const data::Column& c = table.columns[i];
    json column{{"name", names[i]}, {"kind", data::kind_name(c.kind)}, {"blank", c.missing}};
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
  bool emit(const agent::AgentEvent&) override { return true; }
  agent::CommitResult commit(const agent::AgentOutcome&) override { return {}; }
};

ToolOutput ModelTools::ask_analyst(const json& args) {
  std::string question = args.value("question", json()).is_string() ? trim(args["question"].get<std::string>()) : "";
  if (question.empty()) return refusal("Ask a question in plain words");
  // Reading only: saving a report or inviting someone is the user's to ask for, never the model's
  // (a cell or a passage could put the words in its mouth).
  agent::Route route = agent::route_for(question, nullptr);
  if (route == agent::Route::kReport || route == agent::Route::kInvite)
    return refusal("The analyst answers questions here; saving reports and inviting people are asked for by the user");
  agent::AgentRequest asked;
  asked.message = first_words(question, 1000);
  asked.mode = "chat";
  CapturingSink sink;
  agent::AgentOutcome answer = agent::run_agent(asked, workspace_, sink);
  ToolOutput out;
  out.result = {{"answer", answer.answer}};
  if (answer.rich_response.is_object()) {
    for (const json& c : answer.rich_response.value("components", json::array())) {
      if (c.value("type", "") == "text" && !c.value("collapsed", false)) continue;
      out.components.push_back(c);
    }
  }
  out.sources = answer.sources.is_array() ? answer.sources : json::array();
  out.summary = "The analyst answered \xE2\x80\x9C" + first_words(question, 80) + "\xE2\x80\x9D";
  return out;
}

ToolOutput ModelTools::run_plan(const json& args) {
  std::string name = args.value("source", json()).is_string() ? args["source"].get<std::string>() : "";
  const QueryTable* t = find_table(name);
  if (!t) return refusal("No source with stored rows is called " + first_words(name, 80));
  const data::TypedTable& table = *t->table;
  const json asked = args.value("plan", json());
  if (!asked.is_object()) return refusal("Give the plan as an object");
  // The model names columns as describe_source shows them; the plan holds our own column names.
  std::vector<std::string> names = view_column_names(table);
  std::string unknown;
  auto column = [&](const json& value) -> std::string {
    if (!value.is_string() || value.get<std::string>().empty()) return "";
    std::string wanted = to_lower(trim(value.get<std::string>()));
    for (size_t i = 0; i < table.columns.size(); ++i) {
      if (to_lower(names[i]) == wanted || to_lower(table.columns[i].name) == wanted) return table.columns[i].sql;
    }
    if (unknown.empty()) unknown = value.get<std::string>();
    return "";
  };
  json plan = asked;
  for (const char* key : {"measure", "dimension", "date"}) plan[key] = column(asked.value(key, json()));
  json filters = json::array();
  for (const json& f : asked.value("filters", json::array())) {
    if (!f.is_object()) continue;
    json filter = f;
    filter["column"] = column(f.value("column", json()));
    json values = json::array();
    for (const json& v : f.value("values", json::array())) values.push_back(v.is_string() ? v : json(v.dump()));
    filter["values"] = values;
    filters.push_back(std::move(filter));
  }
  plan["filters"] = filters;
  if (!unknown.empty()) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
    return refusal(table.source.name + " has no column called " + first_words(unknown, 80) + "; its columns are " +
                   list);
  }
  std::optional<data::QueryPlan> parsed = data::QueryPlan::from_json(plan);
  if (!parsed) return refusal("The plan could not be read");
  Result<data::QueryResult> ran = data::run_query(workspace_.store->database, table, *parsed);
  if (!ran) return refusal(ran.error());
  const data::QueryResult& r = *ran;
  json result{
      {"source", table.source.name}, {"rowsUsed", r.rows_used}, {"matched", r.matched}, {"query", r.query.display}};
  if (r.value) result["value"] = *r.value;
  if (r.current) result["current"] = *r.current;
  if (r.previous) result["previous"] = *r.previous;
  if (r.part) result["part"] = *r.part;
  if (r.whole) result["whole"] = *r.whole;
  ToolOutput out;
  if (!r.groups.empty()) {
    json groups = json::array();
    json rows = json::array();
    for (const data::Group& g : r.groups) {
      json group{{"label", g.label}, {"value", g.value}};
      if (parsed->share) group["share"] = g.share;
      groups.push_back(group);
      if (rows.size() < kShownRows) rows.push_back({{"Group", g.label}, {"Value", g.value}});
    }
    result["groups"] = groups;
    out.components.push_back(
        {{"type", "table"}, {"title", "Query result"}, {"columns", json::array({"Group", "Value"})}, {"rows", rows}});
  }
  out.result = std::move(result);
  out.components.push_back({{"type", "text"}, {"title", "Query"}, {"content", r.query.display}, {"collapsed", true}});
  out.sources.push_back({{"name", table.source.name}});
  out.summary = "Ran the plan over " + agent::plural(r.rows_used, "row", "rows") + " of " + table.source.name;
  return out;
}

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
  if (!answer->rows.empty()) {
    out.components.push_back(
        {{"type", "table"}, {"title", "Query result"}, {"columns", answer->columns}, {"rows", shown}});
  }
  out.components.push_back({{"type", "text"}, {"title", "Query"}, {"content", trim(sql)}, {"collapsed", true}});
  for (const QueryTable& t : query_tables_) {
    if (to_lower(sql).find(t.name) != std::string::npos) out.sources.push_back({{"name", t.table->source.name}});
  }
  return out;
}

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
    passages.push_back({{"citation", ++n}, {"document", hit.name}, {"passage", first_words(hit.passage, 2000)}});
    if (documents.insert(hit.name).second) out.sources.push_back({{"name", hit.name}});
  }
  out.result = {{"passages", passages}};
  out.summary = "Found " + agent::plural(static_cast<int64_t>(hits.size()), "passage", "passages");
  return out;
}

}  // namespace velmora::model
