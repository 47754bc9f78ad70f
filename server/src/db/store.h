// What a repository borrows: the database it reads and writes and the clock it stamps rows with.
// Built once by the composition root; both outlive every repository call. Any thread.
#pragma once

#include <cstdint>

#include "db/database.h"
#include "util/time_util.h"

namespace velmora::db {

struct Store {
  Database& database;
  Clock clock;

  int64_t now() const { return clock(); }
};

}  // namespace velmora::db
