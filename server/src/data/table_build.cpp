#include "data/table_build.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "data/typed_tables_repo.h"
#include "db/documents_repo.h"
#include "util/crypto.h"
#include "util/text.h"
#include "util/time_util.h"

namespace velmora::data {

namespace {

using nlohmann::json;

constexpr std::size_t kSampleRows = 1000;      // rows read before the kinds are chosen
constexpr std::size_t kBatchRows = 1000;       // rows per write job: a few milliseconds
constexpr std::size_t kTrackedValues = 50000;  // different values counted exactly per column
constexpr std::size_t kKeptNumbers = 250000;   // numbers kept for the quartiles; a uniform sample beyond
constexpr double kOutlierSpan = 3.0;

std::string hashed(const std::string& organisation_id, const std::string& source_key) {
  uint64_t hash = 1469598103934665603ULL;
  for (char c : organisation_id + "\n" + source_key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::multiset<std::string>& replacements() {
  static std::multiset<std::string> set;
  return set;
}
std::vector<std::pair<std::string, int64_t>>& retired() {
  static std::vector<std::pair<std::string, int64_t>> list;
  return list;
}

}  // namespace

// One column's statistics, gathered row by row in bounded memory; the same figures the
// stored-rows build computes from all values at once.
struct TableBuild::Accumulator {
  Column column;
  DateOrder order = DateOrder::kMonthFirst;                             // day first only when the sample proves it
  std::unordered_map<std::string, std::pair<int64_t, int64_t>> counts;  // value → count, first row
  std::unordered_set<double> different_numbers;                         // numbers need only their distinct count
  bool overflow = false;
  std::vector<double> numbers;
  int64_t numbers_seen = 0;
  uint64_t random = 88172645463325252ULL;
  int64_t present = 0;
  std::vector<int64_t> with_unit = std::vector<int64_t>(value_units().size(), 0);

  void count(const std::string& key, int64_t row) {
    auto it = counts.find(key);
    if (it != counts.end()) {
      ++it->second.first;
    } else if (counts.size() < kTrackedValues) {
      counts.emplace(key, std::make_pair(int64_t{1}, row));
    } else {
      overflow = true;
    }
  }

  void keep_number(double n) {
    ++numbers_seen;
    if (numbers.size() < kKeptNumbers) {
      numbers.push_back(n);
      return;
    }
    random ^= random << 13;  // xorshift: a uniform sample of what was seen
    random ^= random >> 7;
    random ^= random << 17;
    uint64_t slot = random % static_cast<uint64_t>(numbers_seen);
    if (slot < numbers.size()) numbers[slot] = n;
  }

  void add(const std::string& value, Cell& cell, int64_t row) {
    if (value.empty()) {
      ++column.missing;
      return;
    }
    if (column.kind == ColumnKind::kNumber) {
      auto number = parse_number_value(value);
      if (!number) {
        ++column.missing;
        return;
      }
      cell.null = false;
      cell.number = *number;
      keep_number(*number);
      ++present;
      for (std::size_t u = 0; u < value_units().size(); ++u)
        with_unit[u] += value.find(value_units()[u]) != std::string::npos;
      if (different_numbers.size() < kTrackedValues) {
        different_numbers.insert(*number);
      } else if (different_numbers.count(*number) == 0) {
        overflow = true;
      }
    } else if (column.kind == ColumnKind::kDate) {
      auto day = parse_date_value(value, order);
      if (!day) {
        ++column.missing;
        return;
      }
      cell.null = false;
      cell.text = day->iso();
      if (column.first_date.empty() || cell.text < column.first_date) column.first_date = cell.text;
      if (column.last_date.empty() || cell.text > column.last_date) column.last_date = cell.text;
      count(cell.text, row);
    } else {
      cell.null = false;
      cell.text = value;
      count(value, row);
    }
  }

  void finish() {
    column.distinct =
        static_cast<int64_t>(column.kind == ColumnKind::kNumber ? different_numbers.size() : counts.size());
    std::unordered_set<double>().swap(different_numbers);
    if (column.kind == ColumnKind::kText || column.kind == ColumnKind::kBoolean) {
      std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> ordered(counts.begin(), counts.end());
      std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        return a.second.second < b.second.second;
      });
      if (ordered.size() > kKeptValues) ordered.resize(kKeptValues);
      for (auto& [value, c] : ordered) column.values.emplace_back(value, c.first);
    }
    counts.clear();
    if (column.kind == ColumnKind::kNumber && !numbers.empty()) {
      std::sort(numbers.begin(), numbers.end());
      column.min = numbers.front();
      column.max = numbers.back();
      column.q1 = quantile(numbers, 0.25);
      column.q3 = quantile(numbers, 0.75);
      double span = (column.q3 - column.q1) * kOutlierSpan;
      int64_t outliers = 0;
      for (double n : numbers) outliers += (n < column.q1 - span || n > column.q3 + span) ? 1 : 0;
      // A sample stands for all numbers seen.
      column.outliers = numbers_seen == static_cast<int64_t>(numbers.size())
                            ? outliers
                            : static_cast<int64_t>(std::llround(static_cast<double>(outliers) * numbers_seen /
                                                                static_cast<double>(numbers.size())));
      if (span == 0) column.outliers = 0;
      for (std::size_t u = 0; u < value_units().size(); ++u) {
        if (present > 0 && with_unit[u] * 2 > present) {
          column.unit = value_units()[u];
          break;
        }
      }
      column.additive = is_additive_column(column.name, column.unit, column.min, column.max);
    }
    std::vector<double>().swap(numbers);
  }
};

std::string source_version(db::Connection& conn, const std::string& organisation_id, const SourceRef& source) {
  std::vector<std::string> parts;
  int64_t total = 0;
  for (const auto& [integration_id, endpoint_id] : source.record_keys) {
    KeyVersion key = key_version(conn, organisation_id, integration_id, endpoint_id);
    total += key.row_count;
    parts.push_back(integration_id + "::" + endpoint_id + "=" + std::to_string(key.version));
  }
  if (total == 0) return "";
  std::sort(parts.begin(), parts.end());
  // The prefix names the column typing, as for tables built from stored rows.
  std::string out = "t2:";
  for (const std::string& part : parts) out += part + ";";
  return out;
}

TableBuild::TableBuild(db::Database& database, std::string organisation_id, SourceRef source,
                       std::vector<std::string> headers)
    : database_(database), organisation_id_(std::move(organisation_id)), source_(std::move(source)) {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    std::string name = headers[i].empty() ? "column_" + std::to_string(i + 1) : headers[i];
    auto it = seen.find(name);
    if (it != seen.end()) {
      positions_[it->second] = i;  // the later column's value is the one a record keeps
      continue;
    }
    seen.emplace(name, names_.size());
    names_.push_back(name);
    positions_.push_back(i);
  }
  for (std::size_t c = 0; c < names_.size(); ++c) {
    auto column = std::make_unique<Accumulator>();
    column->column.name = names_[c];
    column->column.sql = "c" + std::to_string(c);
    columns_.push_back(std::move(column));
  }
  table_ = "dt_" + hashed(organisation_id_, source_.key) + "_" + crypto::random_hex(4);
}

TableBuild::~TableBuild() {
  if (!started_ || committed_) return;
  try {
    database_.write([&](db::Connection& conn) { drop_typed_table(conn, table_); });
  } catch (...) {
    retire_table(table_);  // dropped later
  }
}

void TableBuild::add_row(const std::vector<std::string>& cells) {
  std::vector<std::string> row(names_.size());
  for (std::size_t c = 0; c < names_.size(); ++c) {
    if (positions_[c] < cells.size()) row[c] = trim(cells[positions_[c]]);
  }
  ++rows_;
  if (!started_) {
    sample_.push_back(std::move(row));
    if (sample_.size() >= kSampleRows) start();
    return;
  }
  std::size_t base = batch_.size();
  batch_.resize(base + names_.size());
  for (std::size_t c = 0; c < names_.size(); ++c)
    columns_[c]->add(row[c], batch_[base + c], written_ + static_cast<int64_t>(base / names_.size()));
  if (batch_.size() >= kBatchRows * names_.size()) flush();
}

void TableBuild::start() {
  started_ = true;
  std::vector<Column> columns;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    Column& column = columns_[c]->column;
    std::vector<std::string_view> values;
    values.reserve(sample_.size());
    for (const auto& row : sample_) values.emplace_back(row[c]);
    column.kind = infer_kind(values);
    if (column.kind == ColumnKind::kDate) columns_[c]->order = date_order_of(values);
    columns.push_back(column);
  }
  database_.write([&](db::Connection& conn) {
    create_typed_table(conn, table_, columns);
    // Date columns are indexed from the start (date ranges read few rows), so no long index
    // build holds the writer at the end; grouped text is read by whole scans either way.
    for (const Column& column : columns)
      if (column.kind == ColumnKind::kDate) index_typed_column(conn, table_, column.sql);
  });
  std::vector<std::vector<std::string>> sample = std::move(sample_);
  sample_.clear();
  for (const auto& row : sample) {
    std::size_t base = batch_.size();
    batch_.resize(base + names_.size());
    for (std::size_t c = 0; c < names_.size(); ++c)
      columns_[c]->add(row[c], batch_[base + c], written_ + static_cast<int64_t>(base / names_.size()));
    if (batch_.size() >= kBatchRows * names_.size()) flush();
  }
}

void TableBuild::flush() {
  if (batch_.empty()) return;
  const std::size_t width = names_.size();
  std::vector<ColumnKind> kinds;
  for (const auto& accumulator : columns_) kinds.push_back(accumulator->column.kind);
  database_.write([&](db::Connection& conn) {
    insert_typed_rows(conn, table_, kinds, batch_.size() / width, written_,
                      [&](std::size_t row, std::size_t column) -> const Cell& { return batch_[row * width + column]; });
  });
  written_ += static_cast<int64_t>(batch_.size() / width);
  batch_.clear();
}

std::optional<TypedTable> TableBuild::commit(bool whole_file) {
  if (!started_) start();
  flush();
  std::vector<std::string> counted;  // columns whose values outgrew the exact count
  for (auto& accumulator : columns_) {
    if (accumulator->overflow) counted.push_back(accumulator->column.sql);
    accumulator->finish();
  }
  if (!counted.empty()) {
    db::Connection conn = database_.acquire();
    for (const std::string& sql : counted) {
      int64_t distinct = count_distinct(conn, table_, sql);
      for (auto& accumulator : columns_) {
        if (accumulator->column.sql == sql) accumulator->column.distinct = distinct;
      }
    }
  }
  TypedTable table;
  table.organisation_id = organisation_id_;
  table.source = source_;
  table.table = table_;
  for (auto& accumulator : columns_) {
    table.columns.push_back(accumulator->column);
  }
  table.row_count = written_;
  table.total_rows = written_;
  table.truncated = false;
  table.whole_file = whole_file;

  json keys = json::array();
  for (const auto& [integration_id, endpoint_id] : source_.record_keys) keys.push_back({integration_id, endpoint_id});
  json meta{{"name", source_.name},
            {"keys", keys},
            {"columns", columns_json(table.columns)},
            {"row_count", table.row_count},
            {"total_rows", table.total_rows},
            {"truncated", false},
            {"whole_file", whole_file}};
  bool swapped = false;
  std::string previous;
  database_.write([&](db::Connection& conn) {
    std::string version = source_version(conn, organisation_id_, source_);
    if (version.empty()) return;
    if (auto old = catalogue_entry(conn, organisation_id_, source_.key)) previous = old->table_name;
    write_catalogue_entry(conn, organisation_id_, {source_.key, table_, version, meta}, system_now_ms());
    table.version = version;
    swapped = true;
  });
  if (!swapped) return std::nullopt;
  committed_ = true;
  if (!previous.empty() && previous != table_) retire_table(previous);
  drop_retired_tables(database_, 30'000);
  return table;
}

ReplacementGuard::ReplacementGuard(std::string organisation_id, std::string source_key)
    : key_(organisation_id + "\n" + source_key) {
  std::lock_guard lock(registry_mutex());
  replacements().insert(key_);
}

ReplacementGuard::~ReplacementGuard() {
  std::lock_guard lock(registry_mutex());
  auto it = replacements().find(key_);
  if (it != replacements().end()) replacements().erase(it);
}

bool ReplacementGuard::pending(const std::string& organisation_id, const std::string& source_key) {
  std::lock_guard lock(registry_mutex());
  return replacements().count(organisation_id + "\n" + source_key) != 0;
}

void retire_table(const std::string& table) {
  std::lock_guard lock(registry_mutex());
  retired().emplace_back(table, steady_ms());
}

void drop_retired_tables(db::Database& database, int64_t age_ms) {
  std::vector<std::string> due;
  {
    std::lock_guard lock(registry_mutex());
    int64_t now = steady_ms();
    auto& list = retired();
    for (auto it = list.begin(); it != list.end();) {
      if (now - it->second >= age_ms) {
        due.push_back(it->first);
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (due.empty()) return;
  database.write([&](db::Connection& conn) {
    for (const std::string& table : due) {
      // Still named by the catalogue (a rebuild went back to it): kept.
      if (!catalogue_names_table(conn, table)) drop_typed_table(conn, table);
    }
  });
}

}  // namespace velmora::data

namespace velmora::data {

RecordCounts record_counts(db::Database& database, const std::string& organisation_id) {
  db::Connection conn = database.acquire();
  return {key_counts(conn, organisation_id), whole_file_counts(conn, organisation_id)};
}

int64_t remove_rows(db::Database& database, const std::string& organisation_id, const SourceRef& source, int64_t at_ms,
                    bool before) {
  int64_t removed = 0;
  database.write([&](db::Connection& conn) {
    for (const auto& [integration_id, endpoint_id] : source.record_keys)
      removed += db::remove_stored_rows(conn, organisation_id, integration_id, endpoint_id, at_ms, before);
  });
  return removed;
}

}  // namespace velmora::data
