/*
 * Loads a named secret, or creates and seals one, inside a single transaction on one connection.
 * What is stored decides the path: a sealed value is opened, a clear one is decoded from hex, and
 * a missing or unreadable one gives way to random bytes.
 */
#include "auth/secrets_repo.h"

#include <cstdio>
#include <optional>

#include "util/crypto.h"
#include "util/sealer.h"

namespace velmora::auth {

std::string ensure_secret(db::Database& database, const std::string& name, size_t n_bytes,
                          const crypto::Sealer& sealer) {
  db::Connection conn = database.acquire();
  db::Transaction tx(conn);
  std::optional<std::string> stored;
  {
    // The inner scope ends the SELECT before the same row is written and the transaction commits.
    db::Statement select(conn, "SELECT value FROM server_secrets WHERE name = ?");
    select.bind_all(name);
    if (select.step()) stored = select.text(0);
  }
  std::optional<std::string> secret;
  // Stays true for a missing or clear value, so both end up sealed; a sealed value that opens is
  // not written again.
  bool rewrite = true;
  if (stored && crypto::Sealer::looks_sealed(*stored)) {
    if (auto opened = sealer.unseal(*stored)) secret = std::move(*opened);
    rewrite = !secret;
    if (!secret)
      std::fprintf(stderr, "velmora-server: the stored %s does not open with this key file; made a new one\n",
                   name.c_str());
  } else if (stored) {
    secret = crypto::from_hex(*stored);  // the clear hex form of older versions
  }
  if (!secret || secret->empty()) secret = crypto::random_bytes(n_bytes);
  if (rewrite) {
    db::Statement write(conn, "INSERT OR REPLACE INTO server_secrets(name, value) VALUES (?, ?)");
    write.bind_all(name, sealer.seal(*secret)).run();
  }
  tx.commit();
  return *secret;
}

}  // namespace velmora::auth
