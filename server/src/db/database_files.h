// Whole-file work on a database that is not the running server's pool: an online copy of one
// moment's state, the check a copy must pass before it is trusted, and folding a write-ahead log
// into its file. Used by backup and restore. Each call opens and closes its own connections; any
// thread. Failures throw std::runtime_error with a sentence for the operator.
#pragma once

#include <string>

namespace velmora::db {

// How the copy keeps its journal: one file standing alone (a backup), or with a write-ahead log
// beside it as the server runs it (a restored database).
enum class Journal { kSingleFile, kWriteAheadLog };

// Copies every page of the database `from` into the new file `to` (mode 0600) in one step: one
// read transaction, one moment's state, while others keep writing.
void copy_database_file(const std::string& from, const std::string& to, Journal journal);
// A copy that is whole and of a schema this binary knows; returns its schema version.
int check_database_file(const std::string& path);
// Folds the file's write-ahead log into it, so the file alone holds every committed write.
void checkpoint_database_file(const std::string& path);

}  // namespace velmora::db
