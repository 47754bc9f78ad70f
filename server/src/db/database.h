// SQLite access: a small pool of connections to one database file (WAL, foreign keys on), RAII
// statements with positional binding, and transactions that roll back unless committed.
// Database is shared by all request threads; a Connection, and every Statement or Transaction
// made on it, belongs to the one thread that acquired it until it goes out of scope.
// Unexpected SQLite failures throw db::DbError; the HTTP layer turns them into a 500 answer.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velmora::db {

class DbError : public std::runtime_error {
 public:
  DbError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  bool is_constraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

 private:
  int code_;
};

class Database;

// How long statements took, in buckets of upper bounds kStatementBuckets (seconds), plus their
// number and summed time. Counted without locks; read at any time by the metrics.
inline constexpr double kStatementBuckets[] = {0.0001, 0.0005, 0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5};
inline constexpr size_t kStatementBucketCount = sizeof(kStatementBuckets) / sizeof(kStatementBuckets[0]);
struct StatementTimes {
  std::atomic<uint64_t> buckets[kStatementBucketCount + 1] = {};  // the last: above every bound
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> nanoseconds{0};
  void record(int64_t ns);
};

// One open SQLite connection and its prepared statements, kept for the connection's life so a
// statement is compiled once per connection rather than once per request.
struct Handle {
  sqlite3* db = nullptr;
  struct Cached {
    sqlite3_stmt* stmt;
    bool in_use;
  };
  std::unordered_map<std::string, Cached> statements;
};

// A pooled connection, returned to its pool on destruction.
class Connection {
 public:
  Connection(Database* owner, Handle* handle) : owner_(owner), h_(handle) {}
  Connection(Connection&& other) noexcept : owner_(other.owner_), h_(other.h_) { other.h_ = nullptr; }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return h_->db; }
  Handle* pooled() const { return h_; }
  Database& database() const { return *owner_; }
  void exec(const std::string& sql);  // for schema scripts only; no outside input
  int64_t changes() const { return sqlite3_changes64(h_->db); }

 private:
  Database* owner_;
  Handle* h_;
};

// A value bound to a statement whose text is built per call: text, number or null.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

class Statement {
 public:
  // A fixed text is compiled once per connection and kept (kCached). A text built per call (a
  // question's query, a typed table's own name in it) is compiled for this use only (kOnce), so
  // the connection's cache does not grow with every question.
  enum class Reuse { kCached, kOnce };
  Statement(Connection& conn, std::string_view sql, Reuse reuse = Reuse::kCached);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional binding, 1-based, in the order of the SQL's question marks.
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const Value& value);
  // Text SQLite reads in place, without a copy: it must stay unchanged until the statement is
  // reset or stepped to its end (rows appended in bulk from cells that outlive the call).
  Statement& bind_unowned(int index, std::string_view text);
  // Binds the values in order, starting at 1 (a built query's parameters).
  Statement& bind_values(const std::vector<Value>& values);

  // Binds every argument in order, starting at 1.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  bool step();  // true while a row is available
  void run();   // steps to completion
  void reset();

  int columns() const;
  bool is_null(int col) const;
  std::string text(int col) const;
  std::optional<std::string> optional_text(int col) const;
  int64_t integer(int col) const;
  double real(int col) const;

 private:
  void account();  // adds the time spent so far to the database's statement times

  sqlite3* db_;
  StatementTimes* times_;
  sqlite3_stmt* stmt_ = nullptr;
  Handle::Cached* cached_ = nullptr;  // set when stmt_ belongs to the connection's cache
  int64_t spent_ns_ = 0;              // stepping since the last reset
};

class Transaction {
 public:
  // Immediate transactions take the write lock at once, so two writers never deadlock
  // upgrading a read lock; readers use deferred ones. Immediate transactions of one process also
  // queue on an in-process mutex first, so request threads wait their turn instead of polling
  // SQLite's lock; every write should run inside one. The mutex is not recursive: a thread that
  // holds an immediate transaction must not open a second one, nor call Database::write.
  enum class Mode { kDeferred, kImmediate };
  explicit Transaction(Connection& conn, Mode mode = Mode::kImmediate);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  std::unique_lock<std::mutex> writer_;
  bool done_ = false;
};

class Database {
 public:
  // Opens (creating when missing) and brings the schema to the newest version.
  // Throws DbError when the file cannot be opened or a migration fails.
  explicit Database(std::string path, size_t max_idle = 128);
  // As above, but applies migrations only up to `schema_version` (tests of upgrades).
  Database(std::string path, int schema_version);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Connection acquire();
  const std::string& path() const { return path_; }
  // Moves WAL checkpoints off the request threads: connections stop checkpointing on commit and
  // a background thread checkpoints every `interval` instead. A checkpoint fsyncs, which on a
  // slow disk would otherwise stall whichever writer happened to cross the threshold, and every
  // writer queued behind it. Called once by a server before it serves; stopped by the destructor.
  void start_background_checkpoints(std::chrono::milliseconds interval);
  // One checkpoint now, as the background thread makes at each interval: copies what the WAL
  // holds into the database without waiting for readers or writers. The next commit after a
  // complete one starts the WAL over and truncates it to its size limit.
  void checkpoint();
  // Opens `n` idle connections now, so the first requests do not pay for opening them.
  void prewarm(size_t n);

  // Runs `job` inside a write transaction on the writer thread and returns once it is committed;
  // an exception from `job` (or from the commit) is rethrown here. Jobs that arrive while one
  // commit runs are committed together, each under its own savepoint, so one failing job undoes
  // only itself. Concurrent small writes thus cost one commit and one wake-up per batch instead
  // of queueing one by one on the write lock. Never call it from inside a job.
  void write(const std::function<void(Connection&)>& job);
  std::mutex& write_mutex() { return write_mutex_; }
  int schema_version();
  // Every statement run on this database: stepped from its first row to done or reset.
  StatementTimes& statement_times() { return statement_times_; }

 private:
  friend class Connection;
  Handle* open_handle();
  void release(Handle* handle);
  static void close_handle(Handle* handle);

  std::string path_;
  size_t max_idle_;
  StatementTimes statement_times_;
  std::mutex mutex_;
  std::mutex write_mutex_;
  std::vector<Handle*> idle_;
  bool background_checkpoints_ = false;
  std::atomic<bool> wal_set_{false};
  bool stopping_ = false;
  std::condition_variable stop_signal_;
  std::thread checkpointer_;

  struct WriteJob {
    const std::function<void(Connection&)>* job;
    std::exception_ptr error;
    std::promise<void> done;  // each caller is woken on its own, not all on one lock
  };
  void writer_loop();
  std::mutex queue_mutex_;
  std::condition_variable queue_signal_;  // jobs queued, or stopping
  std::deque<WriteJob*> queue_;
  bool writer_started_ = false;
  bool writer_stopping_ = false;
  std::thread writer_;
};

// A table or column name in double quotes, inner quotes doubled, so a name can never end the
// statement. The names of typed tables and their columns are made by us; quoted anyway.
std::string quoted_name(std::string_view name);

}  // namespace velmora::db
