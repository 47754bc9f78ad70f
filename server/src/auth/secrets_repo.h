// Per-data-directory secrets (the token signing key). Generated on first use, then stable, so
// every process on the data directory — server and admin command — signs with the same key.
// Stored sealed by the server's sealer (util/sealer.h), never in the clear.
#pragma once

#include <string>

#include "db/database.h"
#include "util/sealer.h"

namespace velmora::auth {

// Returns the raw secret named `name`, creating `n_bytes` random bytes when it does not exist.
// A value an older version stored in the clear is sealed in place and kept. A sealed value that
// `sealer` cannot open (the key file was lost or replaced) is replaced by a fresh secret:
// tokens signed with the old one stop working and are simply issued again.
std::string ensure_secret(db::Database& database, const std::string& name, size_t n_bytes,
                          const crypto::Sealer& sealer);

}  // namespace velmora::auth
