#include "db/database_files.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>

#include "db/migrations.h"

namespace velmora::db {
namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db open_db(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Owned before the result is looked at: SQLite usually hands back a handle even when opening
  // fails, and that handle must be closed too, after its message was read.
  Db db(raw);
  if (rc != SQLITE_OK)
    throw std::runtime_error("cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  sqlite3_busy_timeout(raw, 10000);
  return db;
}

// The first column of the first row of a statement without parameters.
std::string scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("cannot read the database: ") + sqlite3_errmsg(db));
  std::string value;
  int rc = sqlite3_step(st);
  // No row, or a null in it, leaves the value empty.
  if (rc == SQLITE_ROW && sqlite3_column_text(st, 0)) value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(std::string("cannot read the database: ") + sqlite3_errmsg(db));
  return value;
}

}  // namespace

void copy_database_file(const std::string& from, const std::string& to, Journal journal) {
  Db source = open_db(from, SQLITE_OPEN_READONLY);
  Db into = open_db(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ::chmod(to.c_str(), 0600);
  sqlite3_backup* b = sqlite3_backup_init(into.get(), "main", source.get(), "main");
  if (!b) throw std::runtime_error(std::string("cannot start the copy: ") + sqlite3_errmsg(into.get()));
  int rc;
  do {
    // With -1 all remaining pages go in one step. Busy and locked are passing states, tried again
    // after 50 ms; another result ends the loop.
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("the copy failed: ") + sqlite3_errstr(rc));
  // Set after the copy, because the copied header page brings the source's journal mode with it.
  const char* mode = journal == Journal::kSingleFile ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL";
  sqlite3_exec(into.get(), mode, nullptr, nullptr, nullptr);
}

int check_database_file(const std::string& path) {
  Db db = open_db(path, SQLITE_OPEN_READONLY);
  std::string integrity = scalar(db.get(), "PRAGMA integrity_check");
  if (integrity != "ok") throw std::runtime_error(path + " fails the integrity check: " + integrity);
  // Read after the integrity check has passed. An older schema is accepted and its number
  // returned.
  int version = std::stoi(scalar(db.get(), "PRAGMA user_version"));
  if (version > latest_schema_version())
    throw std::runtime_error(path + " was made by a newer velmora-server (schema " + std::to_string(version) +
                             ", this one knows " + std::to_string(latest_schema_version()) + ")");
  return version;
}

void checkpoint_database_file(const std::string& path) {
  Db db = open_db(path, SQLITE_OPEN_READWRITE);
  sqlite3_exec(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

}  // namespace velmora::db
