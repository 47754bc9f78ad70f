/*
 * Runs the SQL that stores, finds and removes the analyst's tables, on whatever connection the
 * caller passes in. A typed table is created, filled in numbered batches and indexed by separate
 * calls, and a catalogue row ties it to its source key; creating a table does not catalogue it.
 * The catalogue reads share one row reader, which ties their column order together. The counter
 * queries only read `data_versions` and the catalogue's JSON. No function here opens a
 * transaction, so whether several steps land together is decided by the caller.
 */
#include "data/typed_tables_repo.h"

#include "data/table_build_repo.h"

namespace velmora::data {

namespace {

using nlohmann::json;

// Reads by position, so every SELECT that feeds it must begin with source_key, table_name,
// version, meta in that order. The `false` turns off parse exceptions: one row with bad meta gives
// a discarded value instead of ending a whole listing.
CatalogueEntry read_entry(db::Statement& st) {
  return {st.text(0), st.text(1), st.text(2), json::parse(st.text(3), nullptr, false)};
}

}  // namespace

// ---- the catalogue ----

std::optional<CatalogueEntry> catalogue_entry(db::Connection& conn, const std::string& organisation_id,
                                              const std::string& source_key) {
  db::Statement st(conn,
                   "SELECT source_key, table_name, version, meta FROM data_tables WHERE organisation_id = ? AND "
                   "source_key = ?");
  st.bind_all(organisation_id, source_key);
  if (!st.step()) return std::nullopt;
  return read_entry(st);
}

std::vector<CatalogueEntry> catalogue_entries(db::Connection& conn, const std::string& organisation_id,
                                              const std::string& key_prefix) {
  // The prefix is compared with substr rather than LIKE, so `_` and `%` in a key count as plain
  // characters. It is bound twice, once for its length and once for the comparison; a prefix of
  // length 0 matches every key. Entries built at the same moment fall back to key order, which
  // keeps the listing stable.
  db::Statement st(conn,
                   "SELECT source_key, table_name, version, meta FROM data_tables WHERE organisation_id = ? AND "
                   "substr(source_key, 1, length(?)) = ? ORDER BY built_at, source_key");
  st.bind_all(organisation_id, key_prefix, key_prefix);
  std::vector<CatalogueEntry> out;
  while (st.step()) out.push_back(read_entry(st));
  return out;
}

std::vector<std::pair<std::string, CatalogueEntry>> catalogue_entries_built_before(db::Connection& conn,
                                                                                   const std::string& key_prefix,
                                                                                   int64_t before_ms) {
  // organisation_id is selected last, as column 4, so that columns 0 to 3 still suit read_entry.
  // The time limit is strict: an entry built exactly at `before_ms` is left out.
  db::Statement st(conn,
                   "SELECT source_key, table_name, version, meta, organisation_id FROM data_tables WHERE "
                   "substr(source_key, 1, length(?)) = ? AND built_at < ?");
  st.bind_all(key_prefix, key_prefix, before_ms);
  std::vector<std::pair<std::string, CatalogueEntry>> out;
  while (st.step()) out.emplace_back(st.text(4), read_entry(st));
  return out;
}

void write_catalogue_entry(db::Connection& conn, const std::string& organisation_id, const CatalogueEntry& entry,
                           int64_t built_at) {
  catalogue_built_table(conn, organisation_id, entry.source_key, entry.table_name, entry.version, entry.meta.dump(),
                        built_at);
}

void rename_catalogue_key(db::Connection& conn, const std::string& organisation_id, const std::string& from_key,
                          const std::string& to_key) {
  // Only the key changes; the typed table keeps its name and its rows, so nothing is rebuilt.
  db::Statement st(conn, "UPDATE data_tables SET source_key = ? WHERE organisation_id = ? AND source_key = ?");
  st.bind_all(to_key, organisation_id, from_key).run();
}

void drop_catalogued_table(db::Connection& conn, const std::string& organisation_id, const std::string& source_key,
                           const std::string& table_name) {
  // The table name is taken from the caller and not looked up, so it must be the one in this key's
  // entry, or another table is dropped. A table that is already gone does not stop the entry from
  // being deleted.
  drop_typed_table(conn, table_name);
  db::Statement st(conn, "DELETE FROM data_tables WHERE organisation_id = ? AND source_key = ?");
  st.bind_all(organisation_id, source_key).run();
}

// ---- the stored-data counters ----

KeyVersion key_version(db::Connection& conn, const std::string& organisation_id, const std::string& integration_id,
                       const std::string& endpoint_id) {
  db::Statement st(conn,
                   "SELECT version, row_count FROM data_versions WHERE organisation_id = ? AND integration_id = ? AND "
                   "endpoint_id = ?");
  st.bind_all(organisation_id, integration_id, endpoint_id);
  // A key without a counter row reads as version 0 with 0 rows, so callers cannot tell it from a
  // stored row holding zeros.
  if (!st.step()) return {};
  return {st.integer(0), st.integer(1)};
}

std::vector<std::pair<std::string, std::string>> integration_keys_with_rows(db::Connection& conn,
                                                                            const std::string& organisation_id) {
  db::Statement st(
      conn,
      "SELECT integration_id, endpoint_id FROM data_versions WHERE organisation_id = ? AND integration_id <> '' "
      "AND row_count > 0 ORDER BY integration_id, endpoint_id");
  st.bind_all(organisation_id);
  std::vector<std::pair<std::string, std::string>> out;
  while (st.step()) out.emplace_back(st.text(0), st.text(1));
  return out;
}

std::vector<KeyCount> key_counts(db::Connection& conn, const std::string& organisation_id) {
  // The select order differs from the order in which KeyCount is filled: synced_at is column 3 but
  // goes in before row_count, column 2. Change both together.
  db::Statement keys(conn,
                     "SELECT integration_id, endpoint_id, row_count, synced_at FROM data_versions "
                     "WHERE organisation_id = ? AND row_count > 0 ORDER BY last_at DESC");
  keys.bind_all(organisation_id);
  std::vector<KeyCount> out;
  while (keys.step()) out.push_back({keys.text(0), keys.text(1), keys.text(3), keys.integer(2)});
  return out;
}

std::vector<WholeFileCount> whole_file_counts(db::Connection& conn, const std::string& organisation_id) {
  // SQLite's json_extract gives 1 for a JSON true, so `= 1` accepts true as well as the number.
  // Meta without `whole_file` gives NULL, which fails the comparison and leaves the table out.
  db::Statement tables(conn,
                       "SELECT source_key, json_extract(meta, '$.row_count') FROM data_tables "
                       "WHERE organisation_id = ? AND json_extract(meta, '$.whole_file') = 1");
  tables.bind_all(organisation_id);
  std::vector<WholeFileCount> out;
  while (tables.step()) out.push_back({tables.text(0), tables.integer(1)});
  return out;
}

// ---- the typed tables ----

void create_typed_table(db::Connection& conn, const std::string& table_name, const std::vector<Column>& columns) {
  // An INTEGER PRIMARY KEY is SQLite's own rowid, so finding or ordering rows by `_row` needs no
  // further index.
  std::string create = "CREATE TABLE " + db::quoted_name(table_name) + " (_row INTEGER PRIMARY KEY";
  for (const Column& column : columns)
    create += ", " + db::quoted_name(column.sql) + (column.kind == ColumnKind::kNumber ? " REAL" : " TEXT");
  conn.exec(create + ")");
}

void index_typed_column(db::Connection& conn, const std::string& table_name, const std::string& column_sql) {
  // SQLite index names are shared by the whole database, so the table name is put in front; two
  // tables with a column of the same name would clash otherwise.
  conn.exec("CREATE INDEX " + db::quoted_name(table_name + "_" + column_sql) + " ON " + db::quoted_name(table_name) +
            "(" + db::quoted_name(column_sql) + ")");
}

void insert_typed_rows(db::Connection& conn, const std::string& table_name, const std::vector<ColumnKind>& kinds,
                       std::size_t rows, int64_t first_row,
                       const std::function<const Cell&(std::size_t row, std::size_t column)>& cell) {
  // No column list is written, so `kinds` must match the table's columns in number and order.
  // Three kinds give "VALUES (?, ?, ?, ?)", the first being `_row`.
  std::string insert = "INSERT INTO " + db::quoted_name(table_name) + " VALUES (?";
  for (std::size_t c = 0; c < kinds.size(); ++c) insert += ", ?";
  db::Statement st(conn, insert + ")", db::Statement::Reuse::kOnce);
  for (std::size_t r = 0; r < rows; ++r) {
    // A statement that has run must be reset before SQLite accepts new bindings. Each parameter is
    // bound again for each row, so no value carries over from the row before.
    st.reset();
    // Batches must not overlap, since `_row` is the primary key: 500 rows from 1001 fill 1001 to
    // 1500, and the next batch starts at 1501.
    st.bind(1, first_row + static_cast<int64_t>(r));
    for (std::size_t c = 0; c < kinds.size(); ++c) {
      // The callback returns a reference, so it must point at a cell that outlives the call, not
      // at a temporary.
      const Cell& value = cell(r, c);
      if (value.null)
        st.bind(static_cast<int>(c + 2), nullptr);
      else if (kinds[c] == ColumnKind::kNumber)
        st.bind(static_cast<int>(c + 2), value.number);
      else
        st.bind(static_cast<int>(c + 2), value.text);
    }
    st.run();
  }
}

void drop_typed_table(db::Connection& conn, const std::string& table_name) {
  conn.exec("DROP TABLE IF EXISTS " + db::quoted_name(table_name));
}

}  // namespace velmora::data
