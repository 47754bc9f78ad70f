// Per-data-directory secrets (the token signing key). Generated on first use, then stable, so
// every process on the data directory — server and admin command — signs with the same key.
// Stored sealed (util/sealed_secret.h) under the data directory's key file, never in the clear.
#pragma once

#include <string>

#include "db/database.h"

namespace velmora::repo {

// Returns the raw secret named `name`, creating `n_bytes` random bytes when it does not exist.
// A value an older version stored in the clear is sealed in place and kept. A sealed value that
// `sealing_key` cannot open (the key file was lost or replaced) is replaced by a fresh secret:
// tokens signed with the old one stop working and are simply issued again.
std::string ensure_secret(db::Database& database, const std::string& name, size_t n_bytes,
                          const std::string& sealing_key);

}  // namespace velmora::repo
