// The statements of a batched table build (data/table_build.h): the new table, its rows appended
// in write jobs, its indexes, the catalogue swap, and the sweep of tables a stopped server left
// behind. Table and column names are made by the build, never taken from outside input; every
// value is bound. Each function runs on the connection it is given, inside the caller's job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/typed_tables.h"
#include "db/database.h"

namespace velmora::data {

// `_row INTEGER PRIMARY KEY` and one column per kind (c0, c1, …): REAL for numbers, else TEXT.
void create_build_table(db::Connection& conn, const std::string& table, const std::vector<data::ColumnKind>& kinds);

// Appends rows: `cells` holds the typed cells column by column (all rows of c0, then of c1, …),
// row r numbered first_row + r. Text is bound without a copy; the cells must outlive the call.
void append_rows(db::Connection& conn, const std::string& table, const std::vector<bool>& numeric,
                 const std::vector<data::Cell>& cells, int64_t first_row);

void create_column_index(db::Connection& conn, const std::string& table, const std::string& column);
int64_t count_distinct(db::Connection& conn, const std::string& table, const std::string& column);
void drop_table(db::Connection& conn, const std::string& table);

// The catalogue's table of the source, if any.
std::optional<std::string> catalogued_table(db::Connection& conn, const std::string& organisation_id,
                                            const std::string& source_key);
bool is_catalogued(db::Connection& conn, const std::string& table);
// Makes `table` the source's table (the swap readers see as one change).
void catalogue_built_table(db::Connection& conn, const std::string& organisation_id, const std::string& source_key,
                           const std::string& table, const std::string& version, const std::string& meta,
                           int64_t built_at);
// The source's current table answers for `version` (its stored rows are back as they were).
void restamp_table(db::Connection& conn, const std::string& organisation_id, const std::string& source_key,
                   const std::string& table, const std::string& version);

// Replacing imports in progress (see data::withdraw_replacement).
struct PendingReplacement {
  std::string organisation_id, source_key, integration_id, endpoint_id;
  int64_t opened_at = 0;
};
void note_replacement(db::Connection& conn, const PendingReplacement& pending);
void forget_replacement(db::Connection& conn, const std::string& organisation_id, const std::string& source_key,
                        int64_t opened_at);
std::vector<PendingReplacement> pending_replacements(db::Connection& conn);

// Typed tables (dt_…) no catalogue entry names: builds a stopped server never finished, and
// replaced tables it had not dropped yet.
std::vector<std::string> uncatalogued_tables(db::Connection& conn);

}  // namespace velmora::data
