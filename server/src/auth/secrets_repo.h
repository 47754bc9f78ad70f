// Per-data-directory secrets (the token signing key). Generated on first use, then stable, so
// every process on the data directory — server and admin command — signs with the same key.
#pragma once

#include <string>

#include "db/database.h"

namespace velmora::repo {

// Returns the raw secret named `name`, creating `n_bytes` random bytes when it does not exist.
std::string ensure_secret(db::Database& database, const std::string& name, size_t n_bytes);

}  // namespace velmora::repo
