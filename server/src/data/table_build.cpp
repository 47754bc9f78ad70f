#include "data/table_build.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "data/table_build_repo.h"
#include "data/typed_tables_repo.h"
#include "db/documents_repo.h"
#include "util/crypto.h"
#include "util/text.h"
#include "util/time_util.h"

namespace velmora::data {

namespace {

using nlohmann::json;

constexpr std::size_t kSampleRows = 1000;      // rows read before the kinds are chosen
constexpr std::size_t kFirstBatchRows = 2000;  // rows of the first write job; later ones sized by time
constexpr std::size_t kMinBatchRows = 256;
constexpr std::size_t kMaxBatchRows = 10000;
constexpr int64_t kJobMicros = 5000;              // what one write job may take: settings wait at most this
constexpr std::size_t kWaitingBatches = 2;        // typed batches waiting for the writer: bounds memory
constexpr std::size_t kTypingThreads = 4;         // threads typing one batch, a share of the columns each
constexpr std::size_t kTrackedValues = 50000;     // different values counted exactly per column
constexpr std::size_t kExactDistinct = 1u << 22;  // beyond this many different values, SQL counts them
constexpr std::size_t kKeptNumbers = 250000;      // numbers kept for the quartiles; a uniform sample beyond
constexpr int64_t kIndexedRows = 20000;           // a larger table is not indexed: one index would hold writes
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

int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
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

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }  // as isspace in the C locale

std::string_view without_blanks(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// `-?digits(.digits)?`, the form most number columns take, read without the general reader's
// clean-up; nothing for any other form.
std::optional<double> plain_number(std::string_view text) {
  std::size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  std::size_t digits = 0, fraction = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++fraction;
    if (fraction == 0) return std::nullopt;
  }
  if (digits == 0 || i != text.size()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// 64-bit mixing of a hash (never 0: 0 marks an empty slot).
uint64_t mixed(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h == 0 ? 1 : h;
}
uint64_t hash_text(std::string_view text) { return mixed(std::hash<std::string_view>{}(text)); }
uint64_t hash_number(double n) {
  if (n == 0) n = 0;  // -0 and 0 are one value
  uint64_t bits;
  std::memcpy(&bits, &n, sizeof bits);
  return mixed(bits);
}

// A set of 64-bit hashes in one flat array: the different values of a column counted in a few
// bytes each (two different values sharing a hash is a one-in-billions chance).
class HashSet {
 public:
  void insert(uint64_t h) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      if (slots_[i] == h) return;
      if (slots_[i] == 0) {
        slots_[i] = h;
        ++size_;
        return;
      }
    }
  }
  std::size_t size() const { return size_; }
  void clear() {
    std::vector<uint64_t>().swap(slots_);
    size_ = 0;
  }

 private:
  void grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
    size_ = 0;
    for (uint64_t h : old)
      if (h != 0) insert(h);
  }
  std::vector<uint64_t> slots_;
  std::size_t size_ = 0;
};

// Text values with their counts and first row, up to kTrackedValues of them, found by hash.
class ValueCounts {
 public:
  struct Entry {
    std::string value;
    int64_t count = 0;
    int64_t first = 0;
  };
  // Counts the value; false when it is new and the table is full.
  bool count(std::string_view value, uint64_t h, int64_t row) {
    if (slots_.empty()) slots_.assign(1024, {0, 0});
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.hash == 0) break;
      if (slot.hash == h && entries_[slot.entry].value == value) {
        ++entries_[slot.entry].count;
        return true;
      }
    }
    if (entries_.size() >= kTrackedValues) return false;
    entries_.push_back({std::string(value), 1, row});
    place(h, static_cast<uint32_t>(entries_.size() - 1));
    if (entries_.size() * 2 > slots_.size()) {
      std::vector<Slot> old = std::move(slots_);
      slots_.assign(old.size() * 2, {0, 0});
      for (const Slot& slot : old)
        if (slot.hash != 0) place(slot.hash, slot.entry);
    }
    return true;
  }
  std::vector<Entry>& entries() { return entries_; }
  void each_hash(const std::function<void(uint64_t)>& visit) const {
    for (const Slot& slot : slots_)
      if (slot.hash != 0) visit(slot.hash);
  }
  void clear() {
    std::vector<Slot>().swap(slots_);
    std::vector<Entry>().swap(entries_);
  }

 private:
  struct Slot {
    uint64_t hash;
    uint32_t entry;
  };
  void place(uint64_t h, uint32_t entry) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = {h, entry};
  }
  std::vector<Slot> slots_;
  std::vector<Entry> entries_;
};

// Dates read once per different text: a column holds the same days many times over.
class DateMemo {
 public:
  explicit DateMemo(DateOrder order) : order_(order) {}
  // The ISO day of the text, or nullptr when it is no date; `fresh` when the text was not read before.
  const std::string* read(std::string_view text, bool& fresh) {
    fresh = false;
    if (!known_.empty()) {
      auto it = known_.find(text);
      if (it != known_.end()) return it->second ? &*it->second : nullptr;
    }
    fresh = true;
    std::optional<std::string> iso;
    if (auto day = parse_date_value(text, order_)) iso = day->iso();
    if (known_.size() >= kTrackedValues) {
      scratch_ = iso.value_or("");
      return iso ? &scratch_ : nullptr;
    }
    auto [it, inserted] = known_.emplace(std::string(text), std::move(iso));
    return it->second ? &*it->second : nullptr;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  DateOrder order_;
  std::unordered_map<std::string, std::optional<std::string>, Hash, std::equal_to<>> known_;
  std::string scratch_;
};

}  // namespace

// One column's statistics, gathered row by row in bounded memory; the same figures the
// stored-rows build computes from all values at once.
struct TableBuild::Accumulator {
  Column column;
  std::optional<DateMemo> dates;  // date columns: day first only when the sample proves it
  ValueCounts counts;             // texts and days
  HashSet different;              // numbers always; texts and days once `counts` is full
  bool overflow = false;          // `counts` is full: `different` counts
  bool counted_by_sql = false;    // too many different values even for `different`
  std::vector<double> numbers;
  int64_t numbers_seen = 0;
  uint64_t random = 88172645463325252ULL;
  int64_t present = 0;
  std::vector<int64_t> with_unit = std::vector<int64_t>(value_units().size(), 0);

  void note_different(uint64_t h) {
    if (counted_by_sql) return;
    different.insert(h);
    if (different.size() > kExactDistinct) {
      counted_by_sql = true;
      different.clear();
    }
  }

  void count(std::string_view key, int64_t row) {
    uint64_t h = hash_text(key);
    if (counts.count(key, h, row)) {
      if (overflow) note_different(h);
      return;
    }
    if (!overflow) {  // from now on every value's hash is counted, those seen so far first
      overflow = true;
      counts.each_hash([&](uint64_t seen) { note_different(seen); });
    }
    note_different(h);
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

  void add(std::string_view value, Cell& cell, int64_t row) {
    cell.null = true;
    if (value.empty()) {
      ++column.missing;
      return;
    }
    if (column.kind == ColumnKind::kNumber) {
      // Plain digits are read directly (the same correctly rounded value); anything else, with its
      // currency signs, separators and brackets, by the one number reader.
      std::optional<double> number = plain_number(value);
      if (!number) {
        number = parse_number_value(value);
        if (!number) {
          ++column.missing;
          return;
        }
        const auto& units = value_units();
        for (std::size_t u = 0; u < units.size(); ++u) with_unit[u] += value.find(units[u]) != std::string_view::npos;
      }
      cell.null = false;
      cell.number = *number;
      keep_number(*number);
      ++present;
      note_different(hash_number(*number));
    } else if (column.kind == ColumnKind::kDate) {
      bool fresh = false;
      const std::string* iso = dates->read(value, fresh);
      if (!iso) {
        ++column.missing;
        return;
      }
      cell.null = false;
      cell.text.assign(*iso);
      if (fresh) {  // a text seen before gave a day already compared
        if (column.first_date.empty() || cell.text < column.first_date) column.first_date = cell.text;
        if (column.last_date.empty() || cell.text > column.last_date) column.last_date = cell.text;
      }
      count(cell.text, row);
    } else {
      cell.null = false;
      cell.text.assign(value);
      count(value, row);
    }
  }

  void finish() {
    if (column.kind == ColumnKind::kNumber || overflow) {
      column.distinct = static_cast<int64_t>(different.size());
    } else {
      column.distinct = static_cast<int64_t>(counts.entries().size());
    }
    different.clear();
    if (column.kind == ColumnKind::kText || column.kind == ColumnKind::kBoolean) {
      auto& ordered = counts.entries();
      std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.first < b.first;
      });
      if (ordered.size() > kKeptValues) ordered.resize(kKeptValues);
      for (auto& entry : ordered) column.values.emplace_back(std::move(entry.value), entry.count);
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

// The thread that writes typed batches, each in one write job sized to take about kJobMicros,
// while the build's caller types the next rows. Batches come back for reuse, so their cells keep
// their text buffers.
struct TableBuild::Writer {
  struct Batch {
    std::vector<Cell> cells;
    int64_t first_row = 0;
  };

  Writer(db::Database& database, std::string table, std::vector<bool> numeric)
      : database(database), table(std::move(table)), numeric(std::move(numeric)) {
    thread = std::thread([this] { run(); });  // mostly waiting: it keeps its priority to wake at once
  }
  ~Writer() { close(); }

  // Hands a batch over, waiting while kWaitingBatches are queued; rethrows a failed write.
  void push(std::vector<Cell>& cells, int64_t first_row) {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return waiting.size() < kWaitingBatches || error; });
    if (error) std::rethrow_exception(error);
    waiting.push_back({std::move(cells), first_row});
    cells.clear();
    if (!spare.empty()) {
      cells = std::move(spare.back());
      spare.pop_back();
    }
    work.notify_one();
  }

  // Waits until every batch is written; rethrows a failed write.
  void drain() {
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return (waiting.empty() && !busy) || error; });
    if (error) std::rethrow_exception(error);
  }

  void close() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    work.notify_one();
    if (thread.joinable()) thread.join();
  }

  std::size_t batch_rows() const { return target.load(); }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return closing || !waiting.empty(); });
      if (waiting.empty() || error) return;
      Batch batch = std::move(waiting.front());
      waiting.pop_front();
      busy = true;
      lock.unlock();
      std::exception_ptr failed;
      try {
        int64_t took = 0;
        database.write([&](db::Connection& conn) {
          int64_t began = steady_us();
          append_rows(conn, table, numeric, batch.cells, batch.first_row);
          took = steady_us() - began;
        });
        // The next batches sized so that one job takes about kJobMicros.
        std::size_t rows = batch.cells.size() / std::max<std::size_t>(1, numeric.size());
        if (rows > 0 && took > 0) {
          double per_row = static_cast<double>(took) / static_cast<double>(rows);
          auto next = static_cast<std::size_t>(static_cast<double>(kJobMicros) / per_row);
          target.store(std::clamp(next, kMinBatchRows, kMaxBatchRows));
        }
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      busy = false;
      if (failed) {
        error = failed;
        waiting.clear();
      } else if (spare.size() < kWaitingBatches + 1) {
        spare.push_back(std::move(batch.cells));
      }
      room.notify_all();
      if (error) return;
    }
  }

  db::Database& database;
  const std::string table;
  const std::vector<bool> numeric;
  std::mutex mutex;
  std::condition_variable work, room;
  std::deque<Batch> waiting;
  std::vector<std::vector<Cell>> spare;
  std::exception_ptr error;
  std::atomic<std::size_t> target{kFirstBatchRows};
  bool busy = false;
  bool closing = false;
  std::thread thread;
};

// Threads that type a share of the columns of every batch, kept for the build's life.
struct TableBuild::Typists {
  explicit Typists(std::size_t helpers) {
    for (std::size_t t = 1; t <= helpers; ++t)
      threads.emplace_back([this, t] {
        yield_to_requests();
        serve(t);
      });
  }
  ~Typists() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    go.notify_all();
    for (std::thread& thread : threads) thread.join();
  }
  std::size_t size() const { return threads.size() + 1; }

  // Runs work(t) for every t below size(), t = 0 on the calling thread, and waits for all of them.
  void run(const std::function<void(std::size_t)>& work) {
    {
      std::lock_guard lock(mutex);
      task = &work;
      pending = threads.size();
      error = nullptr;
      ++generation;
    }
    go.notify_all();
    std::exception_ptr mine;
    try {
      work(0);
    } catch (...) {
      mine = std::current_exception();
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return pending == 0; });
    task = nullptr;
    if (mine) std::rethrow_exception(mine);
    if (error) std::rethrow_exception(error);
  }

  void serve(std::size_t t) {
    uint64_t seen = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      go.wait(lock, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      const std::function<void(std::size_t)>* work = task;
      lock.unlock();
      std::exception_ptr failed;
      try {
        (*work)(t);
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      if (failed) error = failed;
      if (--pending == 0) done.notify_one();
    }
  }

  std::mutex mutex;
  std::condition_variable go, done;
  const std::function<void(std::size_t)>* task = nullptr;
  uint64_t generation = 0;
  std::size_t pending = 0;
  bool stopping = false;
  std::exception_ptr error;
  std::vector<std::thread> threads;
};

void yield_to_requests() {
  // On Linux a thread's nice value is its own.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
}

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
  std::string out = "t3:";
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
  typists_.reset();
  if (writer_) writer_->close();
  if (!started_ || committed_) return;
  try {
    database_.write([&](db::Connection& conn) { drop_table(conn, table_); });
  } catch (...) {
    retire_table(table_);  // dropped later
  }
}

void TableBuild::add_row(const std::vector<std::string>& cells) {
  ++rows_;
  if (!started_) {
    std::vector<std::string> row(names_.size());
    for (std::size_t c = 0; c < names_.size(); ++c) {
      if (positions_[c] < cells.size()) row[c] = without_blanks(cells[positions_[c]]);
    }
    sample_.push_back(std::move(row));
    if (sample_.size() >= kSampleRows) start();
    return;
  }
  hold_row(cells, true);
}

void TableBuild::hold_row(const std::vector<std::string>& cells, bool by_position) {
  const std::size_t width = names_.size();
  std::size_t base = held_rows_ * width;
  if (held_.size() < base + width) held_.resize(base + width);
  for (std::size_t c = 0; c < width; ++c) {
    std::size_t at = by_position ? positions_[c] : c;
    if (at < cells.size()) {
      held_[base + c].assign(by_position ? without_blanks(cells[at]) : std::string_view(cells[at]));
    } else {
      held_[base + c].clear();
    }
  }
  // Rows of the sample arrive with their calendar date written already (start).
  if (calendar_ && by_position) {
    std::string date = calendar_->date_text([&](std::size_t c) -> std::string_view { return held_[base + c]; });
    held_[base + calendar_->year] = std::move(date);
  }
  ++held_rows_;
  if (held_rows_ >= writer_->batch_rows()) {
    type_held_rows();
    flush();
  }
}

void TableBuild::type_held_rows() {
  const std::size_t width = names_.size();
  const std::size_t rows = held_rows_;
  if (rows == 0 || width == 0) return;
  // The typed batch is laid out column by column, so that threads typing different columns never
  // write to the same memory.
  batch_.resize(rows * width);
  const int64_t first = typed_;
  // Each column's statistics belong to one thread: columns are shared out, rows are not.
  auto type_columns = [&](std::size_t from, std::size_t step) {
    for (std::size_t c = from; c < width; c += step) {
      Accumulator& column = *columns_[c];
      Cell* cells = batch_.data() + c * rows;
      for (std::size_t r = 0; r < rows; ++r)
        column.add(held_[r * width + c], cells[r], first + static_cast<int64_t>(r));
    }
  };
  if (!typists_) typists_ = std::make_unique<Typists>(std::min<std::size_t>(kTypingThreads, width) - 1);
  const std::size_t threads = typists_->size();
  typists_->run([&](std::size_t t) { type_columns(t, threads); });
  typed_ += static_cast<int64_t>(rows);
  held_rows_ = 0;
}

void TableBuild::start() {
  started_ = true;
  calendar_ = find_calendar_columns(names_, sample_.size(),
                                    [&](std::size_t c, std::size_t r) { return std::string_view(sample_[r][c]); });
  if (calendar_) {
    for (auto& row : sample_)
      row[calendar_->year] = calendar_->date_text([&](std::size_t c) -> std::string_view { return row[c]; });
  }
  std::vector<ColumnKind> kinds;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    Column& column = columns_[c]->column;
    std::vector<std::string_view> values;
    values.reserve(sample_.size());
    for (const auto& row : sample_) values.emplace_back(row[c]);
    column.kind = infer_kind(values);
    if (column.kind == ColumnKind::kDate) columns_[c]->dates.emplace(date_order_of(values));
    kinds.push_back(column.kind);
    numeric_.push_back(column.kind == ColumnKind::kNumber);
  }
  // No index while rows arrive: each would be rewritten by every write job. Small tables get
  // theirs at the end (commit).
  database_.write([&](db::Connection& conn) { create_build_table(conn, table_, kinds); });
  writer_ = std::make_unique<Writer>(database_, table_, numeric_);
  std::vector<std::vector<std::string>> sample = std::move(sample_);
  sample_.clear();
  for (const auto& row : sample) hold_row(row, false);
}

void TableBuild::flush() {
  if (typed_ == batch_first_ || names_.empty()) return;
  writer_->push(batch_, batch_first_);
  batch_first_ = typed_;
}

std::optional<TypedTable> TableBuild::commit(bool whole_file) {
  if (!started_) start();
  type_held_rows();
  flush();
  writer_->drain();
  writer_->close();
  typists_.reset();
  std::vector<std::string> counted;  // columns whose values outgrew the exact count
  for (auto& accumulator : columns_) {
    if (accumulator->counted_by_sql) counted.push_back(accumulator->column.sql);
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
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    table.columns.push_back(columns_[c]->column);
    table.columns.back().period_part = calendar_ && calendar_->holds_period_of(c);
  }
  table.row_count = typed_;
  table.total_rows = typed_;
  table.truncated = false;
  table.whole_file = whole_file;
  // The indexes the stored-rows build makes, each in a job of its own, while the table is small
  // enough for that to be short; a larger one is read by whole scans, which its aggregates do anyway.
  if (typed_ <= kIndexedRows) {
    for (const Column& column : table.columns) {
      if (!worth_an_index(column)) continue;
      database_.write([&](db::Connection& conn) { create_column_index(conn, table_, column.sql); });
    }
  }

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
    previous = catalogued_table(conn, organisation_id_, source_.key).value_or("");
    catalogue_built_table(conn, organisation_id_, source_.key, table_, version, meta.dump(), system_now_ms());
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
      if (!is_catalogued(conn, table)) drop_table(conn, table);
    }
  });
}

int64_t drop_uncatalogued_tables(db::Database& database) {
  int64_t dropped = 0;
  database.write([&](db::Connection& conn) {
    for (const std::string& table : uncatalogued_tables(conn)) {
      drop_table(conn, table);
      ++dropped;
    }
  });
  return dropped;
}

}  // namespace velmora::data

namespace velmora::data {

RecordCounts record_counts(db::Database& database, const std::string& organisation_id) {
  db::Connection conn = database.acquire();
  return {key_counts(conn, organisation_id), whole_file_counts(conn, organisation_id)};
}

void begin_replacement(db::Database& database, const std::string& organisation_id, const SourceRef& source,
                       int64_t at_ms) {
  if (source.record_keys.empty()) return;
  database.write([&](db::Connection& conn) {
    note_replacement(conn, {organisation_id, source.key, source.record_keys.front().first,
                            source.record_keys.front().second, at_ms});
  });
}

int64_t end_replacement(db::Database& database, const std::string& organisation_id, const SourceRef& source,
                        int64_t at_ms) {
  int64_t removed = 0;
  database.write([&](db::Connection& conn) {
    for (const auto& [integration_id, endpoint_id] : source.record_keys)
      removed += db::remove_stored_rows(conn, organisation_id, integration_id, endpoint_id, at_ms, true);
    forget_replacement(conn, organisation_id, source.key, at_ms);
  });
  return removed;
}

int64_t withdraw_unfinished_replacements(db::Database& database) {
  std::vector<PendingReplacement> pending;
  {
    db::Connection conn = database.acquire();
    pending = pending_replacements(conn);
  }
  for (const PendingReplacement& p : pending) {
    withdraw_replacement(database, p.organisation_id, {p.source_key, "", {{p.integration_id, p.endpoint_id}}},
                         p.opened_at);
  }
  return static_cast<int64_t>(pending.size());
}

void withdraw_replacement(db::Database& database, const std::string& organisation_id, const SourceRef& source,
                          int64_t at_ms) {
  database.write([&](db::Connection& conn) {
    for (const auto& [integration_id, endpoint_id] : source.record_keys)
      db::remove_stored_rows(conn, organisation_id, integration_id, endpoint_id, at_ms, false);
    forget_replacement(conn, organisation_id, source.key, at_ms);
    // The rows left are those the current table was built from: it answers for them again.
    std::string version = source_version(conn, organisation_id, source);
    std::optional<std::string> current = catalogued_table(conn, organisation_id, source.key);
    if (current && !version.empty()) restamp_table(conn, organisation_id, source.key, *current, version);
  });
}

}  // namespace velmora::data
