// The model's one free-form query: a SELECT it writes, run on a read-only connection of its own
// over views of the caller's typed tables, under SQLite's authorizer (reading those views only),
// with a row cap and a time limit. Any thread; each call opens and closes its connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/typed_tables.h"
#include "velmora/result.h"

namespace velmora::model {

// A SELECT's answer: column names and rows of plain values, at most the cap.
struct SqlAnswer {
  std::vector<std::string> columns;
  std::vector<std::vector<nlohmann::json>> rows;
  bool truncated = false;
};

// One table a query may read: the name the model uses and the typed table behind it.
struct QueryTable {
  std::string name;  // a lower-case identifier made from the source's name
  const data::TypedTable* table = nullptr;
};

// Runs one SELECT over views of the given tables (each column under its own name) on a read-only
// connection to the database file. Refused: more than one statement, anything but reading these
// tables, a query over the time limit. Errors are sentences for the model.
Result<SqlAnswer> run_read_only_sql(const std::string& database_path, const std::vector<QueryTable>& tables,
                                    const std::string& sql, int64_t row_cap, int64_t time_limit_ms);

// The column names of a table's view: the source's own names (the column's SQL name when it has
// none), made unique without regard to case.
std::vector<std::string> view_column_names(const data::TypedTable& table);

}  // namespace velmora::model
