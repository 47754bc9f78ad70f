// Numbered schema migrations. Version N is applied by running kMigrations[N-1] and setting
// PRAGMA user_version to N inside one transaction, so a crash leaves the previous version intact.
#pragma once

#include <string>
#include <vector>

#include "db/database.h"

namespace velmora::db {

int latest_schema_version();
// Applies the missing migrations up to `target` (default: all). Throws DbError on failure.
void migrate(Connection& conn, int target = -1);

}  // namespace velmora::db
