#include "db/database.h"

#include <chrono>
#include <thread>

#include "db/migrations.h"

namespace velmora::db {
namespace {

// Waits for another writer with short sleeps; SQLite's default busy handler backs off in steps of
// up to 100 ms, which dominated write latency under concurrent requests. Gives up after ~10 s.
int busy_wait(void*, int attempt) {
  constexpr int kMaxAttempts = 20000;
  if (attempt >= kMaxAttempts) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(attempt < 20 ? 50 : 1000));
  return 1;
}

[[noreturn]] void fail(sqlite3* db, const std::string& what, int rc) {
  throw DbError(what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
}

}  // namespace

Connection::~Connection() {
  if (h_) owner_->release(h_);
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(h_->db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError("sql: " + msg, rc);
  }
}

void StatementTimes::record(int64_t ns) {
  double seconds = static_cast<double>(ns) / 1e9;
  size_t i = 0;
  while (i < kStatementBucketCount && seconds > kStatementBuckets[i]) ++i;
  buckets[i].fetch_add(1, std::memory_order_relaxed);
  count.fetch_add(1, std::memory_order_relaxed);
  nanoseconds.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

Statement::Statement(Connection& conn, std::string_view sql, Reuse reuse)
    : db_(conn.handle()), times_(&conn.database().statement_times()) {
  if (reuse == Reuse::kOnce) {
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db_, "prepare", rc);
    return;
  }
  auto& cache = conn.pooled()->statements;
  auto it = cache.find(std::string(sql));
  if (it != cache.end() && !it->second.in_use) {
    stmt_ = it->second.stmt;
    cached_ = &it->second;
    cached_->in_use = true;
    return;
  }
  int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(db_, "prepare", rc);
  // The same text already running on this connection (a nested use) keeps a private statement.
  if (it == cache.end()) cached_ = &cache.emplace(std::string(sql), Handle::Cached{stmt_, true}).first->second;
}

void Statement::account() {
  if (spent_ns_ > 0) times_->record(spent_ns_);
  spent_ns_ = 0;
}

Statement::~Statement() {
  account();
  if (!cached_) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  cached_->in_use = false;
}

Statement& Statement::bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) fail(db_, "bind", rc);
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, "bind", rc);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, "bind", rc);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(db_, "bind", rc);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Statement& Statement::bind_unowned(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  if (rc != SQLITE_OK) fail(db_, "bind", rc);
  return *this;
}

Statement& Statement::bind(int index, const Value& value) {
  if (const auto* number = std::get_if<int64_t>(&value)) return bind(index, *number);
  if (const auto* real = std::get_if<double>(&value)) return bind(index, *real);
  if (const auto* text = std::get_if<std::string>(&value)) return bind(index, std::string_view(*text));
  return bind(index, nullptr);
}

Statement& Statement::bind_values(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

bool Statement::step() {
  auto start = std::chrono::steady_clock::now();
  int rc = sqlite3_step(stmt_);
  spent_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (rc == SQLITE_ROW) return true;
  account();
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step", rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  account();
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::columns() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Statement::optional_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

Transaction::Transaction(Connection& conn, Mode mode) : conn_(conn) {
  if (mode == Mode::kImmediate) writer_ = std::unique_lock<std::mutex>(conn_.database().write_mutex());
  conn_.exec(mode == Mode::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  done_ = true;
  if (writer_.owns_lock()) writer_.unlock();
}

Database::Database(std::string path, size_t max_idle) : path_(std::move(path)), max_idle_(max_idle) {
  Connection conn = acquire();
  migrate(conn);
}

Database::Database(std::string path, int schema_version) : path_(std::move(path)), max_idle_(4) {
  Connection conn = acquire();
  migrate(conn, schema_version);
}

Database::~Database() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    writer_stopping_ = true;
  }
  queue_signal_.notify_all();
  if (writer_.joinable()) writer_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
  for (Handle* h : idle_) close_handle(h);
}

void Database::close_handle(Handle* h) {
  for (auto& entry : h->statements) sqlite3_finalize(entry.second.stmt);
  sqlite3_close_v2(h->db);
  delete h;
}

void Database::write(const std::function<void(Connection&)>& job) {
  WriteJob w{&job, nullptr, {}};
  std::future<void> done = w.done.get_future();
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!writer_started_) {
      writer_started_ = true;
      writer_ = std::thread([this] { writer_loop(); });
    }
    queue_.push_back(&w);
  }
  queue_signal_.notify_one();
  done.wait();
  if (w.error) std::rethrow_exception(w.error);
}

void Database::writer_loop() {
  Connection conn = acquire();
  std::unique_lock<std::mutex> lock(queue_mutex_);
  for (;;) {
    queue_signal_.wait(lock, [this] { return writer_stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left to do
    std::vector<WriteJob*> batch(queue_.begin(), queue_.end());
    queue_.clear();
    lock.unlock();
    try {
      Transaction tx(conn);
      // The savepoint statements are prepared once (sqlite3_exec would compile them again for
      // every job); a job alone in its batch needs none, the transaction is its undo.
      auto run = [&conn](const char* sql) { Statement(conn, sql).run(); };
      const bool alone = batch.size() == 1;
      for (WriteJob* w : batch) {
        if (!alone) run("SAVEPOINT job");
        try {
          (*w->job)(conn);
          if (!alone) run("RELEASE job");
        } catch (...) {
          w->error = std::current_exception();
          if (!alone) {
            run("ROLLBACK TO job");
            run("RELEASE job");
          }
        }
      }
      if (!alone || !batch.front()->error) tx.commit();
    } catch (...) {
      // The batch did not commit: every job of it failed, whatever it did itself.
      for (WriteJob* w : batch)
        if (!w->error) w->error = std::current_exception();
    }
    for (WriteJob* w : batch) w->done.set_value();  // `w` may be gone once this returns
    lock.lock();
  }
}

void Database::prewarm(size_t n) {
  std::vector<Handle*> opened;
  for (size_t i = 0; i < n; ++i) opened.push_back(open_handle());
  for (Handle* h : opened) release(h);
}

void Database::start_background_checkpoints(std::chrono::milliseconds interval) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (background_checkpoints_) return;
    background_checkpoints_ = true;
    // Idle connections were opened with checkpoint-on-commit; reopen them without it.
    for (Handle* h : idle_) close_handle(h);
    idle_.clear();
  }
  checkpointer_ = std::thread([this, interval] {
    Handle* h = open_handle();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_signal_.wait_for(lock, interval, [this] { return stopping_; })) {
      lock.unlock();
      sqlite3_wal_checkpoint_v2(h->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
    lock.unlock();
    sqlite3_wal_checkpoint_v2(h->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    close_handle(h);
  });
}

void Database::checkpoint() {
  Connection conn = acquire();
  sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

Handle* Database::open_handle() {
  sqlite3* h = nullptr;
  int rc =
      sqlite3_open_v2(path_.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    throw DbError("open " + path_ + ": " + msg, rc);
  }
  // Other request threads, or another process (the admin command), may hold the write lock.
  sqlite3_busy_handler(h, busy_wait, nullptr);
  // WAL with synchronous=NORMAL: a committed transaction survives the process being killed
  // (it is in the OS page cache); only a power cut may lose the last commits.
  bool background;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    background = background_checkpoints_;
  }
  // The journal mode is stored in the file: only the first connection of a process sets it, so
  // later ones open without touching the database's locks.
  std::string pragmas = wal_set_.exchange(true) ? "" : "PRAGMA journal_mode=WAL; ";
  // A big write (a large upload) leaves the WAL file at its size until it is truncated; the
  // limit truncates it after each checkpoint that empties it.
  pragmas += "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA journal_size_limit=33554432;";
  if (background) pragmas += " PRAGMA wal_autocheckpoint=0;";
  char* err = nullptr;
  if (sqlite3_exec(h, pragmas.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "pragma failed";
    sqlite3_free(err);
    sqlite3_close_v2(h);
    throw DbError("configure " + path_ + ": " + msg, SQLITE_ERROR);
  }
  return new Handle{h, {}};
}

Connection Database::acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      Handle* h = idle_.back();
      idle_.pop_back();
      return Connection(this, h);
    }
  }
  return Connection(this, open_handle());
}

void Database::release(Handle* handle) {
  // A connection returned in the middle of a transaction (an exception escaped) is rolled back
  // here so the next user starts clean.
  if (!sqlite3_get_autocommit(handle->db)) sqlite3_exec(handle->db, "ROLLBACK", nullptr, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < max_idle_) {
    idle_.push_back(handle);
    return;
  }
  close_handle(handle);
}

int Database::schema_version() {
  Connection conn = acquire();
  Statement st(conn, "PRAGMA user_version");
  st.step();
  return static_cast<int>(st.integer(0));
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace velmora::db
