// Every statement over the analyst's tables: the typed tables themselves (`dt_…`, `at_…`: made,
// filled, indexed, dropped), their catalogue `data_tables`, the counters `data_versions` that
// triggers keep per stored-data key, and the stored rows (`integration_data` documents) a table
// is built from. Table and column names are ours and quoted; every value is bound. Each function
// runs on the caller's connection (inside the caller's write job when it writes), on the thread
// that holds it. The queries a plan makes are built in data/query_repo.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/table_build.h"
#include "data/typed_tables.h"
#include "db/database.h"

namespace velmora::data {

// ---- the catalogue ----

struct CatalogueEntry {
  std::string source_key;
  std::string table_name;
  std::string version;
  nlohmann::json meta;  // name, keys, columns, counts; discarded when the stored text is not JSON
};

std::optional<CatalogueEntry> catalogue_entry(db::Connection& conn, const std::string& organisation_id,
                                              const std::string& source_key);
// The workspace's entries; with a prefix, only those whose key starts with it, oldest first.
std::vector<CatalogueEntry> catalogue_entries(db::Connection& conn, const std::string& organisation_id,
                                              const std::string& key_prefix = "");
// Entries of any workspace whose key starts with `key_prefix`, built before `before_ms`, with
// their workspace: pairs of organisation id and entry.
std::vector<std::pair<std::string, CatalogueEntry>> catalogue_entries_built_before(db::Connection& conn,
                                                                                   const std::string& key_prefix,
                                                                                   int64_t before_ms);
// Creates or replaces the source's entry.
void write_catalogue_entry(db::Connection& conn, const std::string& organisation_id, const CatalogueEntry& entry,
                           int64_t built_at);
void rename_catalogue_key(db::Connection& conn, const std::string& organisation_id, const std::string& from_key,
                          const std::string& to_key);
// Drops the entry's table and the entry.
void drop_catalogued_table(db::Connection& conn, const std::string& organisation_id, const std::string& source_key,
                           const std::string& table_name);

// ---- the stored-data counters ----

struct KeyVersion {
  int64_t version = 0;  // moves on every change of the key's rows
  int64_t row_count = 0;
};
KeyVersion key_version(db::Connection& conn, const std::string& organisation_id, const std::string& integration_id,
                       const std::string& endpoint_id);
// The workspace's integration keys (integration id, endpoint id) that hold rows, in key order.
std::vector<std::pair<std::string, std::string>> integration_keys_with_rows(db::Connection& conn,
                                                                            const std::string& organisation_id);
// Every key holding rows, most recently written first.
std::vector<KeyCount> key_counts(db::Connection& conn, const std::string& organisation_id);
// The tables built from a whole file, with their rows.
std::vector<WholeFileCount> whole_file_counts(db::Connection& conn, const std::string& organisation_id);

// ---- the typed tables ----

// A new table: `_row` and one column per entry, REAL for numbers, TEXT for the rest.
void create_typed_table(db::Connection& conn, const std::string& table_name, const std::vector<Column>& columns);
void index_typed_column(db::Connection& conn, const std::string& table_name, const std::string& column_sql);
// Rows numbered from `first_row`, a cell per kind; `cell(row, column)` gives each (null: blank).
void insert_typed_rows(db::Connection& conn, const std::string& table_name, const std::vector<ColumnKind>& kinds,
                       std::size_t rows, int64_t first_row,
                       const std::function<const Cell&(std::size_t row, std::size_t column)>& cell);
void drop_typed_table(db::Connection& conn, const std::string& table_name);

}  // namespace velmora::data
