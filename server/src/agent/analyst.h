// The analyst: answers a business question with a figure computed from the workspace's own rows.
// It runs as four tools, each a real step the agent reports: find the source (typed tables of the
// usable sources, refreshed when their rows changed, and the question read against them), read its
// columns, run the one query, and check the result (missing values, outliers, sudden changes,
// partial or unsynced data). The answer puts the figure first and shows the query it ran.
// Borrows the database and the sources for its lifetime; one request thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/compose.h"
#include "agent/tools.h"
#include "agent/workspace.h"
#include "data/query_repo.h"
#include "data/question.h"
#include "data/typed_tables.h"
#include "db/database.h"

namespace velmora::agent {

inline constexpr const char* kToolFindSource = "find_source";
inline constexpr const char* kToolReadColumns = "read_columns";
inline constexpr const char* kToolRunQuery = "run_query";
inline constexpr const char* kToolCheckResult = "check_result";

struct AnalystSetting {
  db::Database* database = nullptr;
  std::string organisation_id;
  data::Day today;
  std::optional<data::PreviousReading> previous;  // the conversation's last reading, for follow-ups
  // Files attached to this conversation to analyse here only; read before the stored sources.
  std::vector<data::TypedTable> attached = {};
};

inline constexpr const char* kAttachedCategory = "attached";

// Writes a figure as the answer shows it: grouped digits, two decimals at most, with the
// column's unit ("$1,234.5", "12.5%").
std::string figure_text(double value, const std::string& unit);

class Analyst {
 public:
  Analyst(AnalystSetting setting, const std::vector<DataSource>& sources, std::string question);

  ToolRun find_source();
  ToolRun read_columns();
  ToolRun run_query();
  ToolRun check_result();

  bool has_tables() const { return !tables_.empty(); }
  bool understood() const {
    return reading_.understood && reading_.unmatched_subject.empty() && reading_.unknown_measure.empty() &&
           reading_.unknown_value.empty() && reading_.candidates.empty();
  }
  bool answered() const { return result_.has_value(); }
  const data::Reading& reading() const { return reading_; }
  const std::vector<data::TypedTable>& tables() const { return tables_; }
  const std::optional<data::QueryResult>& result() const { return result_; }
  const data::TypedTable* table() const;
  const DataSource* source() const;

  // The answer: the figure, the rich blocks, the sources, the query shown. When the question was
  // not read, an honest answer with questions built from the real columns.
  ComposedAnswer answer(const std::vector<Finding>& findings) const;
  // What to keep with the exchange so that a follow-up can build on it; null when nothing ran.
  nlohmann::json memory() const;

 private:
  AnalystSetting setting_;
  std::vector<DataSource> sources_;  // the usable ones, in the order of tables_
  std::vector<DataSource> all_sources_;
  std::string question_;
  std::vector<data::TypedTable> tables_;
  data::Reading reading_;
  std::optional<data::QueryResult> result_;
  std::string error_;
};

// Reads the stored memory of an earlier answer back.
std::optional<data::PreviousReading> previous_reading(const nlohmann::json& memory);

}  // namespace velmora::agent
