#include "auth/secrets_repo.h"

#include "util/crypto.h"

namespace velmora::repo {
namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

std::string ensure_secret(db::Database& database, const std::string& name, size_t n_bytes) {
  db::Connection conn = database.acquire();
  db::Transaction tx(conn);
  db::Statement insert(conn, "INSERT OR IGNORE INTO server_secrets(name, value) VALUES (?, ?)");
  insert.bind_all(name, crypto::random_hex(n_bytes)).run();
  db::Statement select(conn, "SELECT value FROM server_secrets WHERE name = ?");
  select.bind_all(name);
  select.step();
  std::string value = from_hex(select.text(0));
  tx.commit();
  return value;
}

}  // namespace velmora::repo
