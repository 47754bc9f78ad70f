/*
 * Turns attached files into typed tables and finds them again through catalogue keys made of a
 * scope and a hash of the file name. Attaching shapes the cells into JSON rows, lets build_rows
 * type them, then writes the table and its catalogue entry in the same write job. Listing and
 * dropping select entries by the scope's prefix, while moving rewrites only the key and leaves the
 * table where it is. Files of the same name in one scope share a key, which is how a later one
 * replaces an earlier one.
 */
#include "data/attached_tables.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "data/typed_tables_repo.h"
#include "util/crypto.h"

namespace velmora::data {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kPendingPrefix = "pending-";

std::string fnv_hex(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (char c : text) {
    // Without the cast, a byte above 0x7F could be sign-extended where char is signed and change
    // the upper bits, giving another key for the same name.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

// The closing colon keeps scope "12" from also being a prefix of the keys of scope "123".
std::string scope_prefix(const std::string& scope) { return std::string(kAttachedKeyPrefix) + scope + ":"; }

// The raw rows build_rows reads: one JSON object per data row, keyed by the header row.
std::vector<std::string> raw_rows_of(const AttachedFile& file) {
  std::vector<std::string> raw;
  // One place more than the data rows, for the summary that may follow them.
  raw.reserve(std::min(file.rows.size(), kAttachedRowLimit) + 1);
  for (std::size_t r = 0; r < file.rows.size() && r < kAttachedRowLimit; ++r) {
    ordered_json row = ordered_json::object();
    const std::vector<std::string>& cells = file.rows[r];
    for (std::size_t c = 0; c < file.headers.size(); ++c) {
      // Columns without a header are left out, and of repeated headers the first wins: headers a,
      // "", a over cells 1, 2, 3 give {"a":"1"}.
      if (file.headers[c].empty() || row.contains(file.headers[c])) continue;
      // A row shorter than the header is filled with empty text; cells beyond the header are
      // ignored.
      row[file.headers[c]] = c < cells.size() ? cells[c] : "";
    }
    raw.push_back(row.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  }
  auto sent = static_cast<int64_t>(raw.size());
  // A file of 120000 rows with 50000 kept gets a last row saying storedRows 50000 and totalRows
  // 120000. A file kept whole gets none.
  if (file.total_rows > sent) {
    // The same summary an import writes for a long file, so the table says what it holds.
    raw.push_back(
        json{{"truncated", true}, {"storedRows", sent}, {"totalRows", file.total_rows}, {"headers", file.headers}}.dump(
            -1, ' ', false, json::error_handler_t::replace));
  }
  return raw;
}

std::vector<CatalogueEntry> entries_of(db::Connection& conn, const std::string& organisation_id,
                                       const std::string& scope) {
  return catalogue_entries(conn, organisation_id, scope_prefix(scope));
}

void drop_entry(db::Connection& conn, const std::string& organisation_id, const CatalogueEntry& entry) {
  drop_catalogued_table(conn, organisation_id, entry.source_key, entry.table_name);
}

}  // namespace

std::string pending_scope() { return kPendingPrefix + crypto::random_hex(12); }

std::vector<TypedTable> attach_files(db::Database& database, const std::string& organisation_id,
                                     const std::string& scope, const std::vector<AttachedFile>& files, int64_t now_ms) {
  database.write([&](db::Connection& conn) {
    std::size_t count = 0;
    for (const AttachedFile& file : files) {
      // Files past the limit are skipped without an error; those before them are still stored.
      if (++count > kAttachedFileLimit) break;
      BuiltRows built = build_rows(raw_rows_of(file));
      TypedTable table;
      table.organisation_id = organisation_id;
      table.source = {scope_prefix(scope) + fnv_hex(file.name), file.name, {}};
      // The random part gives each attachment a new table name even when the key is the same, so
      // the new table does not clash with the one it replaces. Hashing also keeps characters of
      // the file name out of the table name.
      table.table = "at_" + fnv_hex(organisation_id + "\n" + table.source.key + "\n" + crypto::random_hex(8));
      table.version = "attached-" + std::to_string(now_ms);
      table.row_count = static_cast<int64_t>(built.rows.size());
      table.total_rows = built.total_rows;
      table.truncated = built.truncated;
      // Looked up afresh for each file on the writing connection, so two files of the same name in
      // one call also end as one table, the later one.
      for (const CatalogueEntry& old : entries_of(conn, organisation_id, scope)) {
        if (old.source_key == table.source.key) drop_entry(conn, organisation_id, old);
      }
      write_rows_table(conn, table.table, built);
      catalogue_table(conn, table, built.columns, now_ms);
    }
  });
  // Read back from the catalogue, so tables attached to the scope by earlier calls are returned
  // too.
  return attached_tables(database, organisation_id, scope);
}

std::vector<TypedTable> attached_tables(db::Database& database, const std::string& organisation_id,
                                        const std::string& scope) {
  std::vector<TypedTable> out;
  if (scope.empty()) return out;
  db::Connection conn = database.acquire();
  for (const CatalogueEntry& entry : entries_of(conn, organisation_id, scope)) {
    const json& meta = entry.meta;
    // value() throws on JSON that is not an object, so such an entry is passed over rather than
    // failing the whole listing.
    if (!meta.is_object()) continue;
    TypedTable table;
    table.organisation_id = organisation_id;
    table.source = {entry.source_key, meta.value("name", ""), {}};
    table.table = entry.table_name;
    table.version = entry.version;
    table.columns = columns_from_json(meta.value("columns", json::array()));
    table.row_count = meta.value("row_count", int64_t{0});
    // An entry without a total is taken as stored whole.
    table.total_rows = meta.value("total_rows", table.row_count);
    table.truncated = meta.value("truncated", false);
    out.push_back(std::move(table));
  }
  return out;
}

void move_attached(db::Database& database, const std::string& organisation_id, const std::string& from_scope,
                   const std::string& to_scope) {
  // Needed for more than speed: with equal scopes each entry would find its own key among the
  // existing ones and be dropped.
  if (from_scope == to_scope) return;
  database.write([&](db::Connection& conn) {
    // Read before any key is renamed, so it holds only tables the target scope already had.
    std::vector<CatalogueEntry> existing = entries_of(conn, organisation_id, to_scope);
    for (const CatalogueEntry& moved : entries_of(conn, organisation_id, from_scope)) {
      // Only the scope part changes: "attached:pending-ab:" plus a hash becomes "attached:c1:"
      // plus the same hash. The hash comes from the file name, so an equal key means the same
      // name.
      std::string key = scope_prefix(to_scope) + moved.source_key.substr(scope_prefix(from_scope).size());
      for (const CatalogueEntry& old : existing) {
        if (old.source_key == key) drop_entry(conn, organisation_id, old);
      }
      rename_catalogue_key(conn, organisation_id, moved.source_key, key);
    }
  });
}

void drop_attached(db::Database& database, const std::string& organisation_id, const std::string& scope) {
  if (scope.empty()) return;
  database.write([&](db::Connection& conn) {
    for (const CatalogueEntry& entry : entries_of(conn, organisation_id, scope))
      drop_entry(conn, organisation_id, entry);
  });
}

void drop_abandoned_attached(db::Database& database, int64_t before_ms) {
  // Has no closing colon, so it covers every pending scope, in all organisations. Tables moved to
  // a conversation no longer carry this prefix.
  std::string prefix = std::string(kAttachedKeyPrefix) + kPendingPrefix;
  database.write([&](db::Connection& conn) {
    auto stale = catalogue_entries_built_before(conn, prefix, before_ms);
    for (const auto& [organisation, entry] : stale) drop_entry(conn, organisation, entry);
  });
}

}  // namespace velmora::data
