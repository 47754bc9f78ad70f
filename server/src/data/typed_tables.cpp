/*
 * Serves a data source's stored JSON rows as a typed SQL table and rebuilds that table when the
 * source's version no longer matches the catalogue. typed_table first compares versions on a plain
 * connection. If the catalogued table is out of date, it either runs one write job or, for large
 * sources, streams the rows into a TableBuild. In the single job, build_rows turns raw texts into
 * columns and cells in memory, write_rows_table stores them, and catalogue_table then records
 * name, version and column statistics. Later calls read the column statistics back from that
 * catalogue entry through columns_from_json, so it must stay the mirror of columns_json.
 */
#include "data/typed_tables.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>

#include "data/table_build.h"
#include "data/typed_tables_repo.h"
#include "db/documents_repo.h"
#include "util/text.h"

namespace velmora::data {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr double kOutlierSpan = 3.0;  // interquartile ranges beyond the quartiles

// Strings come back without their JSON quotes. Null becomes the empty text, which type_column
// counts as missing, and nested arrays or objects stay as their JSON text.
std::string cell_text(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump();
}

// A unit must occur in more than half of the values: 3 of 4 passes (6 > 4), 2 of 4 does not (4 >
// 4). If several would pass, the first in the order of value_units() wins.
std::string unit_of(const std::vector<std::string>& values) {
  for (const std::string& unit : value_units()) {
    std::size_t with = 0;
    for (const std::string& value : values) with += value.find(unit) != std::string::npos ? 1 : 0;
    if (!values.empty() && with * 2 > values.size()) return unit;
  }
  return "";
}

// Fills one column's statistics and typed cells from its trimmed values.
void type_column(Column& column, const std::vector<std::string>& values, std::vector<std::vector<Cell>>& rows,
                 std::size_t index) {
  std::vector<std::string_view> views(values.begin(), values.end());
  column.kind = infer_kind(views);
  // One order is settled for the whole column, so the same text reads as the same day in each row.
  // For other kinds the value is only a placeholder.
  DateOrder order = column.kind == ColumnKind::kDate ? date_order_of(views) : DateOrder::kMonthFirst;
  std::vector<std::string> present;
  std::unordered_map<std::string, std::pair<int64_t, std::size_t>> counts;  // value → count, first seen
  std::vector<double> numbers;
  for (std::size_t r = 0; r < values.size(); ++r) {
    const std::string& value = values[r];
    // Cells start out null, so the branches below that count a value as missing can simply
    // continue. The caller must have sized the rows to hold this index.
    Cell& cell = rows[r][index];
    if (value.empty()) {
      ++column.missing;
      continue;
    }
    if (column.kind == ColumnKind::kNumber) {
      auto number = parse_number_value(value);
      if (!number) {
        ++column.missing;
        continue;
      }
      cell.null = false;
      cell.number = *number;
      numbers.push_back(*number);
      // The original text is kept beside the number because unit_of looks for the unit in it.
      present.push_back(value);
      // The row r is stored only when the key is new, while the count rises each time. Numbers are
      // keyed by their six-decimal text, so two spellings that parse to the same number count as
      // one distinct value.
      counts.try_emplace(std::to_string(*number), 0, r).first->second.first++;
    } else if (column.kind == ColumnKind::kDate) {
      auto day = parse_date_value(value, order);
      if (!day) {
        ++column.missing;
        continue;
      }
      cell.null = false;
      cell.text = day->iso();
      // ISO days sort as text in calendar order, so plain string comparison finds the first and
      // last day.
      if (column.first_date.empty() || cell.text < column.first_date) column.first_date = cell.text;
      if (column.last_date.empty() || cell.text > column.last_date) column.last_date = cell.text;
      counts.try_emplace(cell.text, 0, r).first->second.first++;
    } else {
      cell.null = false;
      cell.text = value;
      counts.try_emplace(value, 0, r).first->second.first++;
    }
  }
  // Taken before the list below is cut to kKeptValues, so it can be larger than the number of
  // values kept.
  column.distinct = static_cast<int64_t>(counts.size());
  if (column.kind == ColumnKind::kText || column.kind == ColumnKind::kBoolean) {
    std::vector<std::pair<std::string, std::pair<int64_t, std::size_t>>> ordered(counts.begin(), counts.end());
    // The map has no defined order, so ties are settled by the row where a value first appeared.
    // With "b" first in row 0 and "a" first in row 1, both seen twice, "b" comes first on each
    // build.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      if (a.second.first != b.second.first) return a.second.first > b.second.first;
      return a.second.second < b.second.second;
    });
    if (ordered.size() > kKeptValues) ordered.resize(kKeptValues);
    for (auto& [value, count] : ordered) column.values.emplace_back(value, count.first);
  }
  // A number column without one readable number keeps the zeros of its defaults, and front() and
  // back() are never called on an empty list.
  if (column.kind == ColumnKind::kNumber && !numbers.empty()) {
    std::sort(numbers.begin(), numbers.end());
    column.min = numbers.front();
    column.max = numbers.back();
    column.q1 = quantile(numbers, 0.25);
    column.q3 = quantile(numbers, 0.75);
    // With quartiles 10 and 20 the span is 30, so values below -20 or above 50 count as outliers,
    // while 50 itself does not.
    double span = (column.q3 - column.q1) * kOutlierSpan;
    for (double n : numbers) column.outliers += (n < column.q1 - span || n > column.q3 + span) ? 1 : 0;
    if (span == 0) column.outliers = 0;  // a constant column has no outliers worth naming
    column.unit = unit_of(present);
    // Needs the unit, minimum and maximum, so it has to come after they are set.
    column.additive = is_additive_column(column.name, column.unit, column.min, column.max);
  }
}

std::string table_name_for(const std::string& organisation_id, const std::string& source_key) {
  // FNV-1a over the workspace and the source: stable, and never outside input in the SQL text.
  uint64_t hash = 1469598103934665603ULL;
  // The line break keeps the two parts apart: without it, "a" with "bc" and "ab" with "c" would
  // hash the same text.
  for (char c : organisation_id + "\n" + source_key) {
    // Where char is signed, a byte above 127 would widen to a negative number and flip the upper
    // bits of the hash. The cast gives the same table name on each platform.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  // The name takes 3 characters, 16 hex digits and the closing zero, 20 bytes in all.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "dt_%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

// Rows stored under the source's keys, as the triggers count them.
int64_t stored_count(db::Connection& conn, const std::string& organisation_id, const SourceRef& source) {
  int64_t total = 0;
  for (const auto& [integration_id, endpoint_id] : source.record_keys)
    total += key_version(conn, organisation_id, integration_id, endpoint_id).row_count;
  return total;
}

// Rows follow the order of record_keys. A row without raw data is kept as an empty text, which
// build_rows turns into a record with a blank "value", so the row still counts.
std::vector<std::string> stored_rows(db::Connection& conn, const std::string& organisation_id,
                                     const SourceRef& source) {
  std::vector<std::string> rows;
  for (const auto& [integration_id, endpoint_id] : source.record_keys) {
    db::each_stored_row(conn, organisation_id, integration_id, endpoint_id, [&rows](const db::StoredRow& row) {
      rows.push_back(row.raw_data.value_or(""));
      return true;
    });
  }
  return rows;
}

// Gives nothing when there is no entry or its meta is not an object, and typed_table then builds
// the table anew. The source's name and keys are the caller's, not those recorded in the
// catalogue.
std::optional<TypedTable> from_catalogue(db::Connection& conn, const std::string& organisation_id,
                                         const SourceRef& source) {
  std::optional<CatalogueEntry> entry = catalogue_entry(conn, organisation_id, source.key);
  if (!entry) return std::nullopt;
  const json& meta = entry->meta;
  if (!meta.is_object()) return std::nullopt;
  TypedTable table;
  table.organisation_id = organisation_id;
  table.source = source;
  table.table = entry->table_name;
  table.version = entry->version;
  table.columns = columns_from_json(meta.value("columns", json::array()));
  table.row_count = meta.value("row_count", int64_t{0});
  // Falls back to row_count, which must therefore be read first.
  table.total_rows = meta.value("total_rows", table.row_count);
  table.truncated = meta.value("truncated", false);
  table.whole_file = meta.value("whole_file", false);
  return table;
}

}  // namespace

// The old table has to go before one of the same name can be created. Indexes come last, so that
// the inserts need not maintain them row by row.
void write_rows_table(db::Connection& conn, const std::string& table_name, const BuiltRows& built) {
  drop_typed_table(conn, table_name);
  create_typed_table(conn, table_name, built.columns);
  std::vector<ColumnKind> kinds;
  for (const Column& column : built.columns) kinds.push_back(column.kind);
  // The kinds must stand in the same order as the columns. The callback hands out references into
  // the built rows, so no cell is copied to reach the insert.
  insert_typed_rows(conn, table_name, kinds, built.rows.size(), 0,
                    [&built](std::size_t row, std::size_t column) -> const Cell& { return built.rows[row][column]; });
  for (const Column& column : built.columns) {
    if (worth_an_index(column)) index_typed_column(conn, table_name, column.sql);
  }
}

void catalogue_table(db::Connection& conn, const TypedTable& table, const std::vector<Column>& columns,
                     int64_t now_ms) {
  // Starting from an explicit array stores a source without keys as [] instead of null. Each key
  // becomes a two-element array, the shape drop_stale_tables looks for.
  json keys = json::array();
  for (const auto& [integration_id, endpoint_id] : table.source.record_keys)
    keys.push_back({integration_id, endpoint_id});
  // The columns come from the separate parameter because table.columns is still empty when
  // typed_table writes the table.
  json meta{{"name", table.source.name},        {"keys", keys},
            {"columns", columns_json(columns)}, {"row_count", table.row_count},
            {"total_rows", table.total_rows},   {"truncated", table.truncated}};
  write_catalogue_entry(conn, table.organisation_id, {table.source.key, table.table, table.version, std::move(meta)},
                        now_ms);
}

namespace {

void write_table(db::Connection& conn, const TypedTable& table, const BuiltRows& built, int64_t now_ms) {
  write_rows_table(conn, table.table, built);
  catalogue_table(conn, table, built.columns, now_ms);
}

}  // namespace

// Searches by SQL name such as "c0", not by the field's own name, and gives null when none
// matches. The pointer leads into the columns vector and is valid only until that vector changes
// or goes away.
const Column* TypedTable::column(const std::string& sql) const {
  for (const Column& c : columns) {
    if (c.sql == sql) return &c;
  }
  return nullptr;
}

// Number columns are never indexed here and date columns are in each case. A text column with 5000
// distinct values still gets an index, one with 5001 does not.
bool worth_an_index(const Column& column) {
  constexpr int64_t kIndexedDistinct = 5000;  // text columns with more values are not worth an index
  return column.kind == ColumnKind::kDate ||
         ((column.kind == ColumnKind::kText || column.kind == ColumnKind::kBoolean) &&
          column.distinct <= kIndexedDistinct);
}

// Works in two passes: the first collects the records and the full set of field names, the second
// types one column at a time. A column's kind depends on all its values, so no cell can be typed
// while records are still being read.
BuiltRows build_rows(const std::vector<std::string>& raw_rows) {
  BuiltRows built;
  std::vector<std::string> headers;
  std::set<std::string> known;
  auto add_header = [&](const std::string& name) {
    // The insert stands last, so blank and bookkeeping names never enter the set. Names keep the
    // order of their first appearance, which decides which field becomes c0, c1 and so on.
    if (name.empty() || name[0] == '_' || !known.insert(name).second) return;
    headers.push_back(name);
  };
  std::vector<ordered_json> records;
  int64_t file_rows = 0;
  for (const std::string& raw : raw_rows) {
    // With exceptions turned off, unreadable text gives a discarded value instead of throwing.
    ordered_json value = ordered_json::parse(raw, nullptr, false);
    // Text that is not a JSON object still makes a row: the raw text 42 becomes a record whose
    // "value" field is the string "42".
    if (value.is_discarded() || !value.is_object()) value = ordered_json{{"value", raw}};
    // The summary an import adds for a long file: its counts, not a row.
    if (value.contains("truncated") && value.contains("storedRows") && value.contains("headers")) {
      built.truncated = true;
      // When totalRows is absent, the lookup yields null and file_rows keeps its value.
      if (value["totalRows"].is_number_integer()) file_rows = value["totalRows"].get<int64_t>();
      if (value["headers"].is_array()) {
        // Names listed here become columns even if no stored row has that field; such a column is
        // then missing in each row.
        for (const auto& header : value["headers"]) {
          if (header.is_string()) add_header(header.get<std::string>());
        }
      }
      continue;
    }
    // Rows may carry the file's total themselves; the largest figure seen is kept.
    if (auto total = value.find("_totalRows"); total != value.end() && total->is_number_integer()) {
      file_rows = std::max(file_rows, total->get<int64_t>());
    }
    for (const auto& [key, cell] : value.items()) add_header(key);
    records.push_back(std::move(value));
  }
  // Can only be sized now that all headers are known. The cells begin as null and type_column
  // fills them in place.
  built.rows.assign(records.size(), std::vector<Cell>(headers.size()));
  std::vector<std::vector<std::string>> values(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) {
    values[c].reserve(records.size());
    for (const ordered_json& record : records) {
      auto it = record.find(headers[c]);
      // An absent field, a JSON null and a text of blanks all end up as the empty text, and so
      // count as missing alike.
      values[c].push_back(it == record.end() ? "" : trim(cell_text(*it)));
    }
  }
  // Must run before the columns are typed: it replaces the year column's texts with full dates,
  // and infer_kind then sees those dates instead of bare years.
  auto calendar = find_calendar_columns(headers, records.size(),
                                        [&](std::size_t c, std::size_t r) -> std::string_view { return values[c][r]; });
  if (calendar) {
    for (std::size_t r = 0; r < records.size(); ++r)
      values[calendar->year][r] = calendar->date_text([&](std::size_t c) -> std::string_view { return values[c][r]; });
  }
  for (std::size_t c = 0; c < headers.size(); ++c) {
    Column column;
    column.name = headers[c];
    // The SQL name comes from the position alone, so a field name never reaches the SQL text
    // through it.
    column.sql = "c" + std::to_string(c);
    type_column(column, values[c], built.rows, c);
    column.period_part = calendar && calendar->holds_period_of(c);
    built.columns.push_back(std::move(column));
  }
  auto stored = static_cast<int64_t>(records.size());
  // If 2000 rows are stored and the file reported 5000, the total is 5000 and the table is marked
  // truncated. With no reported figure file_rows is 0 and the stored count stands.
  built.total_rows = std::max(stored, file_rows);
  if (built.total_rows > stored) built.truncated = true;
  return built;
}

namespace {

// Sources with more stored rows than this are built in batches (TableBuild), so that their
// build never holds other writes for long; smaller ones in one short write job.
constexpr int64_t kSingleJobRows = 2000;

// A table that still answers for the source: built from its current rows, or kept while the
// source is being replaced by a file sent again.
bool still_current(const std::optional<TypedTable>& known, const std::string& version,
                   const std::string& organisation_id, const SourceRef& source) {
  // Without a catalogued table there is nothing to keep, even while a replacement is pending.
  if (!known) return false;
  return known->version == version || ReplacementGuard::pending(organisation_id, source.key);
}

// The stored rows read one by one into a batched build: the fields of the first rows name the
// columns (bookkeeping members and the summary record of a long import left out).
std::optional<TypedTable> build_in_batches(db::Database& database, const std::string& organisation_id,
                                           const SourceRef& source) {
  // Only these first rows can add columns. A field that first appears in a later row gets none,
  // since the build needs its headers before the first row is added.
  constexpr std::size_t kHeaderRows = 1000;
  // Both passes go through this one reader, so they skip the same summary records. The connection
  // is acquired inside and given back when a pass ends, so none is held between them.
  auto each_record = [&](const std::function<bool(const ordered_json&)>& visit) {
    db::Connection conn = database.acquire();
    bool going = true;
    for (const auto& [integration_id, endpoint_id] : source.record_keys) {
      db::each_stored_row(conn, organisation_id, integration_id, endpoint_id, [&](const db::StoredRow& row) {
        const std::string raw = row.raw_data.value_or("");
        ordered_json value = ordered_json::parse(raw, nullptr, false);
        if (value.is_discarded() || !value.is_object()) value = ordered_json{{"value", raw}};
        if (value.contains("truncated") && value.contains("storedRows") && value.contains("headers")) return true;
        going = visit(value);
        return going;
      });
      // Returning false from the callback ends the reading of one key only; this check keeps the
      // remaining keys from being read.
      if (!going) return;
    }
  };
  std::vector<std::string> headers;
  std::set<std::string> known;
  std::size_t seen = 0;
  each_record([&](const ordered_json& record) {
    for (const auto& [key, cell] : record.items()) {
      // The same name rule as in build_rows, so a source gets its columns by one rule whichever
      // way it is built.
      if (!key.empty() && key[0] != '_' && known.insert(key).second) headers.push_back(key);
    }
    // The 1000th record is still read: the count then reaches 1000 and the pass stops.
    return ++seen < kHeaderRows;
  });
  TableBuild build(database, organisation_id, source, headers);
  // One buffer serves all rows. Each entry is overwritten for each record, with the empty text for
  // an absent field, so nothing carries over from the row before.
  std::vector<std::string> cells(headers.size());
  each_record([&](const ordered_json& record) {
    for (std::size_t c = 0; c < headers.size(); ++c) {
      auto it = record.find(headers[c]);
      cells[c] = it == record.end() ? "" : cell_text(*it);
    }
    build.add_row(cells);
    return true;
  });
  return build.commit(false);
}

}  // namespace

// Checks freshness without a write job, so a table that is still current costs only reads.
std::optional<TypedTable> typed_table(db::Database& database, const std::string& organisation_id,
                                      const SourceRef& source) {
  if (source.record_keys.empty()) return std::nullopt;
  bool large = false;
  {
    // The inner block gives this connection back before either kind of build starts.
    db::Connection conn = database.acquire();
    std::string version = source_version(conn, organisation_id, source);
    if (version.empty()) return std::nullopt;
    std::optional<TypedTable> known = from_catalogue(conn, organisation_id, source);
    if (still_current(known, version, organisation_id, source)) return known;
    // Exactly 2000 rows still go through the single write job; 2001 are built in batches.
    large = stored_count(conn, organisation_id, source) > kSingleJobRows;
  }
  if (large) return build_in_batches(database, organisation_id, source);
  std::optional<TypedTable> result;
  std::string previous;
  database.write([&](db::Connection& conn) {
    // Version and catalogue are read again because both may have changed between the first check
    // and this job. The version stored with the table is thus the one read in the same job as its
    // rows.
    std::string version = source_version(conn, organisation_id, source);
    // The rows can have vanished since the first check; result then stays empty and the caller
    // gets nothing.
    if (version.empty()) return;
    std::optional<TypedTable> known = from_catalogue(conn, organisation_id, source);
    if (still_current(known, version, organisation_id, source)) {  // another request built it meanwhile
      result = std::move(known);
      return;
    }
    BuiltRows built = build_rows(stored_rows(conn, organisation_id, source));
    TypedTable table;
    table.organisation_id = organisation_id;
    table.source = source;
    table.table = table_name_for(organisation_id, source.key);
    table.version = version;
    table.row_count = static_cast<int64_t>(built.rows.size());
    table.total_rows = built.total_rows;
    table.truncated = built.truncated;
    // A catalogued table under another name is not touched by write_rows_table, which drops only
    // the name it writes, so it is remembered for retiring.
    if (known && known->table != table.table) previous = known->table;
    write_table(conn, table, built, 0);
    // Moved only after write_table, which still reads built.columns for the table, its indexes and
    // the catalogue.
    table.columns = std::move(built.columns);
    result = std::move(table);
  });
  // Waits until the write job has returned, when the catalogue already names the new table.
  if (!previous.empty()) retire_table(previous);
  return result;
}

std::vector<SourceRef> stored_sources(db::Database& database, const std::string& organisation_id) {
  std::vector<SourceRef> out;
  db::Connection conn = database.acquire();
  for (const auto& [integration, endpoint] : integration_keys_with_rows(conn, organisation_id)) {
    // Compares with the last source only, so the keys of one integration must arrive next to each
    // other; otherwise it would appear as several sources.
    if (out.empty() || out.back().key != "src:integration:" + integration) {
      // The integration's id serves as the name until a stored data type replaces it below.
      out.push_back({"src:integration:" + integration, integration, {}});
    }
    out.back().record_keys.emplace_back(integration, endpoint);
  }
  for (SourceRef& source : out) {
    // Each source was given a key as soon as it was added, so front() always exists.
    std::string name = db::stored_data_type(conn, organisation_id, source.record_keys.front().first);
    if (!name.empty()) source.name = name;
  }
  return out;
}

// Collects the stale tables on a plain connection first and opens a write job only if there are
// any.
void drop_stale_tables(db::Database& database, const std::string& organisation_id) {
  std::vector<std::pair<std::string, std::string>> stale;  // source key, table
  {
    db::Connection conn = database.acquire();
    for (const CatalogueEntry& entry : catalogue_entries(conn, organisation_id)) {
      // Tables of one conversation's attached files live and die with that conversation.
      if (entry.source_key.rfind(kAttachedKeyPrefix, 0) == 0) continue;
      const json& meta = entry.meta;
      bool has_rows = false;
      for (const json& key : meta.is_object() ? meta.value("keys", json::array()) : json::array()) {
        // Malformed keys are passed over. An entry without one usable key ends with has_rows false
        // and is dropped like one whose rows are gone.
        if (!key.is_array() || key.size() != 2 || !key[0].is_string() || !key[1].is_string()) continue;
        // Once one key is found to hold rows, the remaining keys cost no further lookup.
        has_rows =
            has_rows ||
            key_version(conn, organisation_id, key[0].get<std::string>(), key[1].get<std::string>()).row_count > 0;
      }
      if (!has_rows) stale.emplace_back(entry.source_key, entry.table_name);
    }
  }
  if (stale.empty()) return;
  database.write([&](db::Connection& conn) {
    for (const auto& [key, table] : stale) drop_catalogued_table(conn, organisation_id, key, table);
  });
}

// Writes each field whatever the column's kind, so number columns carry blank dates and text
// columns zero quartiles. A field added here needs its counterpart in columns_from_json, or it is
// lost when the catalogue is read.
json columns_json(const std::vector<Column>& columns) {
  json out = json::array();
  for (const Column& c : columns) {
    json values = json::array();
    // Stored as [value, count] pairs because a JSON object of this type sorts its keys and would
    // lose the most-frequent-first order.
    for (const auto& [value, count] : c.values) values.push_back({value, count});
    out.push_back({{"name", c.name},
                   {"sql", c.sql},
                   {"kind", kind_name(c.kind)},
                   {"missing", c.missing},
                   {"distinct", c.distinct},
                   {"values", values},
                   {"min", c.min},
                   {"max", c.max},
                   {"q1", c.q1},
                   {"q3", c.q3},
                   {"outliers", c.outliers},
                   {"unit", c.unit},
                   {"additive", c.additive},
                   {"first_date", c.first_date},
                   {"last_date", c.last_date},
                   {"period_part", c.period_part}});
  }
  return out;
}

// Anything but an array gives no columns, and items that are not objects are skipped. Absent
// fields take defaults, so an entry written without a newer field can still be read.
std::vector<Column> columns_from_json(const json& value) {
  std::vector<Column> out;
  if (!value.is_array()) return out;
  for (const json& item : value) {
    if (!item.is_object()) continue;
    Column c;
    c.name = item.value("name", "");
    c.sql = item.value("sql", "");
    std::string kind = item.value("kind", "text");
    // These words must match what kind_name writes; an unknown word falls back to text.
    c.kind = kind == "number"    ? ColumnKind::kNumber
             : kind == "date"    ? ColumnKind::kDate
             : kind == "boolean" ? ColumnKind::kBoolean
                                 : ColumnKind::kText;
    c.missing = item.value("missing", int64_t{0});
    c.distinct = item.value("distinct", int64_t{0});
    for (const json& pair : item.value("values", json::array())) {
      if (pair.is_array() && pair.size() == 2)
        c.values.emplace_back(pair[0].get<std::string>(), pair[1].get<int64_t>());
    }
    // The type of the default decides the type read: with a plain 0 a stored 1.5 would come back
    // as 1.
    c.min = item.value("min", 0.0);
    c.max = item.value("max", 0.0);
    c.q1 = item.value("q1", 0.0);
    c.q3 = item.value("q3", 0.0);
    c.outliers = item.value("outliers", int64_t{0});
    c.unit = item.value("unit", "");
    // Absent means true, the same default as in Column.
    c.additive = item.value("additive", true);
    c.first_date = item.value("first_date", "");
    c.last_date = item.value("last_date", "");
    c.period_part = item.value("period_part", false);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace velmora::data
