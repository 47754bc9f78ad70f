// Typed tables: the rows that imports and syncs store in `integration_data` (one JSON text per
// row) turned into one SQLite table per data source, with a column per field typed as a number,
// an ISO date ("YYYY-MM-DD") or text, indexed for filters and date ranges. A table is rebuilt
// when its source's rows change: triggers on the documents count every change per stored-data
// key, so checking freshness costs one small lookup. Each table belongs to one workspace and is
// only ever found through it. Any thread; builds run as one write job of the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/values.h"
#include "db/database.h"

namespace velmora::data {

// One source as the typed tables see it: a key of our own and the stored-data keys
// ("{integration id}", "{endpoint id}") whose rows it holds.
struct SourceRef {
  std::string key;   // the data source's id, e.g. "src:integration:file_1"
  std::string name;  // shown to the user
  std::vector<std::pair<std::string, std::string>> record_keys;
};

struct Column {
  std::string name;  // the field as the source names it
  std::string sql;   // its column in the typed table: c0, c1, …
  ColumnKind kind = ColumnKind::kText;
  int64_t missing = 0;   // rows where it is blank, or not readable as its kind
  int64_t distinct = 0;  // different values
  // Text and yes/no columns: the values that occur, most frequent first (at most kKeptValues).
  std::vector<std::pair<std::string, int64_t>> values;
  // Number columns.
  double min = 0, max = 0, q1 = 0, q3 = 0;
  int64_t outliers = 0;  // values beyond three interquartile ranges from the quartiles
  std::string unit;      // "$", "€", "£" or "%" when most values carry it
  bool additive = true;  // totals mean something (amounts, quantities); else figures are averaged
  // Date columns.
  std::string first_date, last_date;
  // A month or quarter column whose period the year column's dates already hold ("Year" 2023 with
  // "Month" Mar reads as 1 March 2023): "which month" asks for that period, not for the column.
  bool period_part = false;
};

struct TypedTable {
  std::string organisation_id;
  SourceRef source;
  std::string table;  // dt_…
  std::vector<Column> columns;
  int64_t row_count = 0;    // rows stored
  int64_t total_rows = 0;   // rows the imported file had; row_count when it did not say
  bool truncated = false;   // the import stored only the first rows
  bool whole_file = false;  // built from every row of the imported file, not its stored rows
  std::string version;      // the change counts of the stored rows when it was built

  const Column* column(const std::string& sql) const;
};

inline constexpr std::size_t kKeptValues = 1000;

// The built table's columns and typed cells, before anything is written: pure, for tests.
struct Cell {
  bool null = true;
  double number = 0;
  std::string text;  // dates as ISO days
};
struct BuiltRows {
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  int64_t total_rows = 0;
  bool truncated = false;
};
// `raw_rows` are the raw_data texts in stored order. The summary record of a truncated import is
// recognised and only read for its counts; members starting with "_" are bookkeeping.
BuiltRows build_rows(const std::vector<std::string>& raw_rows);

// Creates (or replaces) the SQL table `table_name` with the built rows, indexed for filters: the
// cells only, no catalogue entry. Runs inside the caller's write job.
void write_rows_table(db::Connection& conn, const std::string& table_name, const BuiltRows& built);
// Dates, and texts or yes/no of at most a few thousand values: the columns filters read by index.
bool worth_an_index(const Column& column);
// Records the table in the workspace's catalogue (the queries check its version there).
void catalogue_table(db::Connection& conn, const TypedTable& table, const std::vector<Column>& columns, int64_t now_ms);

// Catalogue keys of the tables that hold one conversation's attached files (data/attached_tables.h);
// they have no stored-data keys and are never dropped as stale.
inline constexpr const char* kAttachedKeyPrefix = "attached:";

// The typed table of the source in the workspace, built or rebuilt when it is missing or its rows
// changed; nothing when the source has no stored rows. Throws db::DbError on a database failure.
std::optional<TypedTable> typed_table(db::Database& database, const std::string& organisation_id,
                                      const SourceRef& source);

// The workspace's stored rows as sources, one per integration (all its stored-data keys), keyed as
// the agent keys a file import ("src:integration:{id}") and named by the rows' data_type: for
// rooms without the integration list at hand, such as insight generation. Pair with
// typed_table() and read_question()/run_query() (data/question.h, data/query_repo.h).
std::vector<SourceRef> stored_sources(db::Database& database, const std::string& organisation_id);

// Drops the typed tables of a workspace whose rows are all gone (every stored-data key they were
// built from holds no row any more). Tables of sources that still have rows stay, whoever built them.
void drop_stale_tables(db::Database& database, const std::string& organisation_id);

nlohmann::json columns_json(const std::vector<Column>& columns);
std::vector<Column> columns_from_json(const nlohmann::json& value);

}  // namespace velmora::data
