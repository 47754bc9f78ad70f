/*
 * Copies the database out of a data directory and puts a copy back, with the key files it depends
 * on. Both directions build the new database under a temporary name next to its destination and
 * rename it last, so a failed copy leaves the destination as it was. The two meet in the key file
 * names: backup writes them as the backup's name plus a dot and the key's name, and restore looks
 * for that pattern. Restore also moves what it replaces aside.
 */
#include "ops/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "db/database_files.h"
#include "ops/data_dir_lock.h"

namespace velmora::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Files made by root in a directory that belongs to the service user go to that user, so the
// service can still open them.
void match_owner(const std::string& path, const std::string& dir) {
  struct stat d {};
  // Only root can give a file away; for other users, or when the directory cannot be read, the
  // owner stays as it is.
  if (::geteuid() != 0 || ::stat(dir.c_str(), &d) != 0) return;
  [[maybe_unused]] int rc = ::chown(path.c_str(), d.st_uid, d.st_gid);
}

// Replacing the permissions drops whatever bits the source had, leaving 0600.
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
  // A name in the same directory keeps the later rename within one file system, where it replaces
  // the target in one step.
  std::string temporary = target.string() + ".partial";
  // An interrupted run may have left one; removing a file that is not there is no error.
  fs::remove(temporary);
  try {
    db::copy_database_file(source, temporary, db::Journal::kSingleFile);
  } catch (...) {
    fs::remove(temporary);
    throw;
  }
  // Opening a database of the running server may have made its shared-memory file.
  for (const char* suffix : {"-wal", "-shm"})
    if (fs::exists(source + suffix)) match_owner(source + suffix, data_dir);
  int version;
  try {
    version = db::check_database_file(temporary);
  } catch (...) {
    fs::remove(temporary);
    throw;
  }
  // An earlier backup of this name is replaced only here, after the new one has passed its check.
  fs::rename(temporary, target);

  json keys = json::array();
  for (const char* name : kKeyFiles) {
    fs::path key = fs::path(data_dir) / name;
    if (!fs::exists(key)) continue;
    json k = {{"name", name}, {"path", key.string()}};
    if (include_keys) {
      // For a target /b/v.db this gives /b/v.db.secret.key.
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
  // Checked before the current database is touched, so a bad copy changes nothing there.
  int version = db::check_database_file(from);

  std::string target = data_dir + "/velmora.db";
  std::string temporary = target + ".restoring";
  fs::remove(temporary);
  db::copy_database_file(from, temporary, db::Journal::kWriteAheadLog);
  json previous = nullptr;
  if (fs::exists(target)) {
    // Fold the old log into the old file first, so what is kept is whole and no stale log is
    // left to be read against the restored file.
    db::checkpoint_database_file(target);
    std::string kept = target + ".before-restore";
    fs::rename(target, kept);
    previous = kept;
  }
  // Done even when there was no database to keep: SQLite would pair leftovers of these names with
  // the restored file.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(target + suffix);
  fs::rename(temporary, target);
  for (const char* suffix : {"", "-wal", "-shm"})
    if (fs::exists(target + suffix)) match_owner(target + suffix, data_dir);

  json keys = json::array();
  for (const char* name : kKeyFiles) {
    fs::path beside = from + "." + name;
    fs::path key = fs::path(data_dir) / name;
    if (fs::exists(beside)) {
      // The current key is kept aside, since the database kept above may still need it.
      if (fs::exists(key)) fs::rename(key, key.string() + ".before-restore");
      copy_private(beside, key);
      match_owner(key.string(), data_dir);
      keys.push_back({{"name", name}, {"restoredFrom", beside.string()}});
    } else {
      // With no key beside the copy, the current one stays, and the result says whether there is
      // one.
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
