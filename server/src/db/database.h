// SQLite access: a small pool of connections to one database file (WAL, foreign keys on), RAII
// statements with positional binding, and transactions that roll back unless committed.
// Database is shared by all request threads; a Connection, and every Statement or Transaction
// made on it, belongs to the one thread that acquired it until it goes out of scope.
// Unexpected SQLite failures throw db::DbError; the HTTP layer turns them into a 500 answer.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A pooled connection, returned to its pool on destruction.
class Connection {
 public:
  Connection(Database* owner, sqlite3* handle) : owner_(owner), handle_(handle) {}
  Connection(Connection&& other) noexcept : owner_(other.owner_), handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return handle_; }
  void exec(const std::string& sql);  // for schema scripts only; no outside input
  int64_t changes() const { return sqlite3_changes64(handle_); }

 private:
  Database* owner_;
  sqlite3* handle_;
};

class Statement {
 public:
  Statement(Connection& conn, std::string_view sql);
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

  bool is_null(int col) const;
  std::string text(int col) const;
  std::optional<std::string> optional_text(int col) const;
  int64_t integer(int col) const;
  double real(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Transaction {
 public:
  // Immediate transactions take the write lock at once, so two writers never deadlock
  // upgrading a read lock; readers use deferred ones.
  enum class Mode { kDeferred, kImmediate };
  explicit Transaction(Connection& conn, Mode mode = Mode::kImmediate);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

class Database {
 public:
  // Opens (creating when missing) and brings the schema to the newest version.
  // Throws DbError when the file cannot be opened or a migration fails.
  explicit Database(std::string path, size_t max_idle = 16);
  // As above, but applies migrations only up to `schema_version` (tests of upgrades).
  Database(std::string path, int schema_version);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Connection acquire();
  const std::string& path() const { return path_; }
  int schema_version();

 private:
  friend class Connection;
  sqlite3* open_handle();
  void release(sqlite3* handle);

  std::string path_;
  size_t max_idle_;
  std::mutex mutex_;
  std::vector<sqlite3*> idle_;
};

}  // namespace velmora::db
