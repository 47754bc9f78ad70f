// Tables of the files a user attached to one conversation to analyse them there only: typed like
// a stored source's table and queried the same way, but catalogued under the conversation (keys
// "attached:{scope}:…"), never listed as a data source, and dropped with the conversation. A new
// conversation's files are held under a pending scope until its id is known. Any thread; writes
// run as write jobs of the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/typed_tables.h"
#include "db/database.h"

namespace velmora::data {

// One attached file as the page read it: its header row and its data rows, cut to what was sent.
struct AttachedFile {
  std::string name;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  int64_t total_rows = 0;  // rows the file has; rows.size() when it was sent whole
};

inline constexpr std::size_t kAttachedRowLimit = 50000;
inline constexpr std::size_t kAttachedFileLimit = 5;

// Stores the files under the scope, each replacing an earlier file of the same name there, and
// returns every table the scope then holds. Throws db::DbError on a database failure.
std::vector<TypedTable> attach_files(db::Database& database, const std::string& organisation_id,
                                     const std::string& scope, const std::vector<AttachedFile>& files, int64_t now_ms);
// The tables held under the scope, in the order they were attached.
std::vector<TypedTable> attached_tables(db::Database& database, const std::string& organisation_id,
                                        const std::string& scope);
// Hands a pending scope's tables to the conversation (a file of the same name there is replaced).
void move_attached(db::Database& database, const std::string& organisation_id, const std::string& from_scope,
                   const std::string& to_scope);
// Drops every table of the scope.
void drop_attached(db::Database& database, const std::string& organisation_id, const std::string& scope);
// Drops the pending scopes' tables built before `before_ms` (answers that never completed).
void drop_abandoned_attached(db::Database& database, int64_t before_ms);

// The name of a pending scope: "pending-" and random hex.
std::string pending_scope();

}  // namespace velmora::data
