// The tools a language model may call while it answers, each run by our own code over the caller's
// workspace only: list the sources, describe one, ask the built-in analyst a plain question, run one
// of the analyst's query plans, run one read-only SELECT over the caller's typed tables, search the
// caller's knowledge, and build a report from query plans that the user may then approve to save
// (the tool only proposes it: saving is the user's answer, never the model's). Whatever a cell or
// a passage says, a tool can do no more than this: the SQL runs on a read-only connection under an
// authorizer that admits reading the caller's own tables and nothing else. Borrows the workspace
// snapshot (and its store) for its lifetime; the request's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "agent/workspace.h"
#include "config/config.h"
#include "data/typed_tables.h"
#include "model/read_only_sql_repo.h"
#include "velmora/result.h"

namespace velmora::model {

inline constexpr const char* kToolListSources = "list_sources";
inline constexpr const char* kToolDescribeSource = "describe_source";
inline constexpr const char* kToolAskAnalyst = "ask_analyst";
inline constexpr const char* kToolRunPlan = "run_plan";
inline constexpr const char* kToolRunSql = "run_sql";
inline constexpr const char* kToolSearchKnowledge = "search_knowledge";
inline constexpr const char* kToolBuildReport = "build_report";

// What a tool hands back: the JSON the model reads, and what the answer shows of it.
struct ToolOutput {
  bool ok = true;
  std::string error;    // for the model and the tool's progress line
  std::string summary;  // one line for the tool's progress
  nlohmann::json result = nlohmann::json::object();
  nlohmann::json components = nlohmann::json::array();  // rich blocks drawn from the result
  nlohmann::json sources = nlohmann::json::array();     // [{name}] the result was read from
  // build_report only: the report offered for saving, {title, period, body}; null otherwise.
  nlohmann::json proposal;
};

class ModelTools {
 public:
  ModelTools(const agent::WorkspaceSnapshot& workspace, const agent::AgentRequest& request, const ModelConfig& config);

  // The tools as the chat-completions API declares functions.
  static nlohmann::json declarations();
  // Runs one call; arguments is the JSON text the model wrote. Never throws.
  ToolOutput run(const std::string& name, const std::string& arguments);

 private:
  void load_tables();
  const QueryTable* find_table(const std::string& name) const;
  ToolOutput list_sources() const;
  ToolOutput describe_source(const nlohmann::json& args);
  ToolOutput ask_analyst(const nlohmann::json& args);
  ToolOutput run_plan(const nlohmann::json& args);
  ToolOutput build_report(const nlohmann::json& args);
  ToolOutput run_sql(const nlohmann::json& args);
  ToolOutput search_knowledge(const nlohmann::json& args) const;

  const agent::WorkspaceSnapshot& workspace_;
  const agent::AgentRequest& request_;
  const ModelConfig& config_;
  bool loaded_ = false;
  std::vector<agent::DataSource> sources_;
  std::vector<data::TypedTable> tables_;  // stable once loaded: query_tables_ points into it
  std::vector<QueryTable> query_tables_;
};

// The lower-case identifier a source's name becomes ("Orders 2024.csv" → "orders_2024_csv"),
// made unique against those already taken.
std::string table_identifier(const std::string& name, const std::vector<std::string>& taken);

}  // namespace velmora::model
