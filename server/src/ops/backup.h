// Consistent copies of a data directory's database and putting one back.
//
// backup: SQLite's online backup from a read transaction of its own, so the copy is the database
// as one moment saw it while the server goes on writing (WAL lets writers proceed); written to a
// temporary file beside the target, checked with PRAGMA integrity_check, then renamed into place
// with mode 0600. The key files the database's sealed values need (secret.key; integrations.key
// while a data directory of an older version awaits its first start) are named in the result and,
// with `include_keys`, copied beside it as FILE.secret.key, ….
//
// restore: into a data directory no server runs on (its serve.lock is taken for the whole
// restore); the copy is checked first, the current database is kept as velmora.db.before-restore,
// and key files found beside the copy are put back too.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::ops {

// The key files of a data directory, in the order they are named.
inline constexpr const char* kKeyFiles[] = {"secret.key", "integrations.key"};

// Both throw std::runtime_error with a message for the operator; the result says what was done.
nlohmann::json backup_data_dir(const std::string& data_dir, const std::string& to, bool include_keys);
nlohmann::json restore_data_dir(const std::string& data_dir, const std::string& from);

}  // namespace velmora::ops
