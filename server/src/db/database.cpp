#include "db/database.h"

#include "db/migrations.h"

namespace velmora::db {
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what, int rc) {
  throw DbError(what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)), rc);
}

}  // namespace

Connection::~Connection() {
  if (handle_) owner_->release(handle_);
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError("sql: " + msg, rc);
  }
}

Statement::Statement(Connection& conn, std::string_view sql) : db_(conn.handle()) {
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) fail(db_, "prepare", rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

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

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step", rc);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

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
  conn_.exec(mode == Mode::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!done_) sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  done_ = true;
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
  for (sqlite3* h : idle_) sqlite3_close_v2(h);
}

sqlite3* Database::open_handle() {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &h,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close_v2(h);
    throw DbError("open " + path_ + ": " + msg, rc);
  }
  // Another process (the admin command) may hold the write lock for a moment.
  sqlite3_busy_timeout(h, 10000);
  // WAL with synchronous=NORMAL: a committed transaction survives the process being killed
  // (it is in the OS page cache); only a power cut may lose the last commits.
  const char* pragmas =
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
  char* err = nullptr;
  if (sqlite3_exec(h, pragmas, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "pragma failed";
    sqlite3_free(err);
    sqlite3_close_v2(h);
    throw DbError("configure " + path_ + ": " + msg, SQLITE_ERROR);
  }
  return h;
}

Connection Database::acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      sqlite3* h = idle_.back();
      idle_.pop_back();
      return Connection(this, h);
    }
  }
  return Connection(this, open_handle());
}

void Database::release(sqlite3* handle) {
  // A connection returned in the middle of a transaction (an exception escaped) is rolled back
  // here so the next user starts clean.
  if (!sqlite3_get_autocommit(handle)) sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < max_idle_) {
    idle_.push_back(handle);
    return;
  }
  sqlite3_close_v2(handle);
}

int Database::schema_version() {
  Connection conn = acquire();
  Statement st(conn, "PRAGMA user_version");
  st.step();
  return static_cast<int>(st.integer(0));
}

}  // namespace velmora::db
