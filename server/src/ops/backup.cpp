#include "ops/backup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "db/migrations.h"
#include "ops/data_dir_lock.h"

namespace velmora::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db open_db(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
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
  if (rc == SQLITE_ROW && sqlite3_column_text(st, 0)) value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(std::string("cannot read the database: ") + sqlite3_errmsg(db));
  return value;
}

// Copies every page of `from` into `to` in one step: one read transaction, one moment's state.
void copy_database(sqlite3* from, sqlite3* to) {
  sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
  if (!b) throw std::runtime_error(std::string("cannot start the copy: ") + sqlite3_errmsg(to));
  int rc;
  do {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("the copy failed: ") + sqlite3_errstr(rc));
}

// A copy that is whole and of a schema this binary knows; returns its schema version.
int check_copy(const std::string& path) {
  Db db = open_db(path, SQLITE_OPEN_READONLY);
  std::string integrity = scalar(db.get(), "PRAGMA integrity_check");
  if (integrity != "ok") throw std::runtime_error(path + " fails the integrity check: " + integrity);
  int version = std::stoi(scalar(db.get(), "PRAGMA user_version"));
  if (version > db::latest_schema_version())
    throw std::runtime_error(path + " was made by a newer velmora-server (schema " + std::to_string(version) +
                             ", this one knows " + std::to_string(db::latest_schema_version()) + ")");
  return version;
}

// Files made by root in a directory that belongs to the service user go to that user, so the
// service can still open them.
void match_owner(const std::string& path, const std::string& dir) {
  struct stat d {};
  if (::geteuid() != 0 || ::stat(dir.c_str(), &d) != 0) return;
  [[maybe_unused]] int rc = ::chown(path.c_str(), d.st_uid, d.st_gid);
}

void copy_private(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

}  // namespace

json backup_data_dir(const std::string& data_dir, const std::string& to, bool include_keys) {
  std::string source = data_dir + "/velmora.db";
  if (!fs::is_regular_file(source)) throw std::runtime_error("no database at " + source);
  if (to.empty()) throw std::runtime_error("--to needs a file name");
  fs::path target = fs::absolute(to);
  if (fs::is_directory(target)) throw std::runtime_error(target.string() + " is a directory; name a file");
  std::string temporary = target.string() + ".partial";
  fs::remove(temporary);
  {
    Db from = open_db(source, SQLITE_OPEN_READONLY);
    Db into = open_db(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ::chmod(temporary.c_str(), 0600);
    try {
      copy_database(from.get(), into.get());
      // A copy that stands alone: one file, no write-ahead log beside it.
      sqlite3_exec(into.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    } catch (...) {
      into.reset();
      fs::remove(temporary);
      throw;
    }
  }
  // Opening a database of the running server may have made its shared-memory file.
  for (const char* suffix : {"-wal", "-shm"})
    if (fs::exists(source + suffix)) match_owner(source + suffix, data_dir);
  int version;
  try {
    version = check_copy(temporary);
  } catch (...) {
    fs::remove(temporary);
    throw;
  }
  fs::rename(temporary, target);

  json keys = json::array();
  for (const char* name : kKeyFiles) {
    fs::path key = fs::path(data_dir) / name;
    if (!fs::exists(key)) continue;
    json k = {{"name", name}, {"path", key.string()}};
    if (include_keys) {
      fs::path copy = target.string() + "." + name;
      copy_private(key, copy);
      k["copiedTo"] = copy.string();
    }
    keys.push_back(k);
  }
  return {{"backup", target.string()},   {"from", source},    {"bytes", static_cast<int64_t>(fs::file_size(target))},
          {"schemaVersion", version},    {"integrity", "ok"}, {"keyFiles", keys},
          {"keysIncluded", include_keys}};
}

json restore_data_dir(const std::string& data_dir, const std::string& from) {
  if (!fs::is_regular_file(from)) throw std::runtime_error("no backup file at " + from);
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) throw std::runtime_error("cannot create " + data_dir + ": " + ec.message());
  ::chmod(data_dir.c_str(), 0700);
  std::string why;
  auto lock = DataDirLock::take(data_dir, &why);
  if (!lock) throw std::runtime_error(why + "; stop it before restoring");
  int version = check_copy(from);

  std::string target = data_dir + "/velmora.db";
  std::string temporary = target + ".restoring";
  fs::remove(temporary);
  {
    Db source = open_db(from, SQLITE_OPEN_READONLY);
    Db into = open_db(temporary, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ::chmod(temporary.c_str(), 0600);
    copy_database(source.get(), into.get());
    sqlite3_exec(into.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  }
  json previous = nullptr;
  if (fs::exists(target)) {
    // Fold the old log into the old file first, so what is kept is whole and no stale log is
    // left to be read against the restored file.
    {
      Db old = open_db(target, SQLITE_OPEN_READWRITE);
      sqlite3_exec(old.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    std::string kept = target + ".before-restore";
    fs::rename(target, kept);
    previous = kept;
  }
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(target + suffix);
  fs::rename(temporary, target);
  for (const char* suffix : {"", "-wal", "-shm"})
    if (fs::exists(target + suffix)) match_owner(target + suffix, data_dir);

  json keys = json::array();
  for (const char* name : kKeyFiles) {
    fs::path beside = from + "." + name;
    fs::path key = fs::path(data_dir) / name;
    if (fs::exists(beside)) {
      if (fs::exists(key)) fs::rename(key, key.string() + ".before-restore");
      copy_private(beside, key);
      match_owner(key.string(), data_dir);
      keys.push_back({{"name", name}, {"restoredFrom", beside.string()}});
    } else {
      keys.push_back({{"name", name}, {"present", fs::exists(key)}, {"restoredFrom", nullptr}});
    }
  }
  return {{"restored", fs::absolute(from).string()},
          {"into", target},
          {"schemaVersion", version},
          {"previous", previous},
          {"keyFiles", keys}};
}

}  // namespace velmora::ops
