// The query engine: one SQL statement per question, built from a QueryPlan over one typed table,
// with every value bound as a parameter, plus a readable form of the same statement (real column
// and source names, values written in) that the answer shows so the user can check the figure.
// Any thread; run_query takes a connection from the pool for one read transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "data/question.h"
#include "data/typed_tables.h"
#include "db/database.h"
#include "velmora/result.h"

namespace velmora::data {

struct BuiltQuery {
  std::string sql;  // what runs
  std::vector<db::Value> params;
  std::string display;  // what the user reads
  enum class Shape { kScalar, kGroups, kCompare, kPart } shape = Shape::kScalar;
};

struct Group {
  std::string label;
  double value = 0;
  double share = 0;  // percent of the total, when asked
};

struct QueryResult {
  BuiltQuery query;
  std::optional<double> value;              // kScalar; nothing when no row matched a sum, average, …
  int64_t matched = 0;                      // rows the filters and range left
  std::vector<Group> groups;                // kGroups, in order
  std::optional<double> current, previous;  // kCompare
  int64_t current_rows = 0, previous_rows = 0;
  std::optional<double> part, whole;  // kPart: the filtered figure and the figure over all rows
  int64_t rows_used = 0;              // rows the figure was computed from, for every shape
};

BuiltQuery build_query(const TypedTable& table, const QueryPlan& plan);

// Runs the query in one read transaction after checking that the table is still the one the
// plan was read against; an error when it was rebuilt meanwhile or the database failed.
Result<QueryResult> run_query(db::Database& database, const TypedTable& table, const QueryPlan& plan);

}  // namespace velmora::data
