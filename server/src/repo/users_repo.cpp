/*
 * Reads and writes users and their sessions in the database. Lookups use a fixed column list and
 * one row reader per type, so the two have to agree on order. insert_user works on the caller's
 * connection, while the other functions acquire their own and commit their own writes. Session
 * lookups compare expiry with the current time, so an expired row reads as absent even while it is
 * still stored.
 */
#include "repo/users_repo.h"

#include "util/crypto.h"

namespace velmora::repo {
namespace {

// read_user takes columns by position, so this order must match the fields of User.
constexpr const char* kUserColumns = "id, email, name, password_hash, created_at, updated_at";
// secret_hash is left out, so a Session read back does not carry it.
constexpr const char* kSessionColumns = "id, user_id, ip, created_at, expires_at";

User read_user(db::Statement& st) {
  return User{st.text(0), st.text(1), st.text(2), st.text(3), st.integer(4), st.integer(5)};
}

Session read_session(db::Statement& st) {
  return Session{st.text(0), st.text(1), st.text(2), st.integer(3), st.integer(4)};
}

// `column` is spliced into the SQL text and must be a literal from this file; only `value` is
// bound.
std::optional<User> user_where(ServerContext& ctx, const char* column, const std::string& value) {
  db::Connection conn = ctx.db->acquire();
  db::Statement st(conn, std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?");
  st.bind_all(value);
  if (!st.step()) return std::nullopt;
  return read_user(st);
}

}  // namespace

std::optional<User> find_user_by_id(ServerContext& ctx, const std::string& id) { return user_where(ctx, "id", id); }

std::optional<User> find_user_by_email(ServerContext& ctx, const std::string& email) {
  return user_where(ctx, "email", email);
}

// Commits nothing itself, so the insert can share a transaction with the caller's other writes. DO
// NOTHING turns a taken email into zero changed rows, which gives nullopt.
std::optional<User> insert_user(db::Connection& conn, int64_t now, const std::string& email,
                                const std::string& name, const std::string& password_hash) {
  User u{crypto::unique_id(), email, name, password_hash, now, now};
  db::Statement st(conn,
                   "INSERT INTO users(id, email, name, password_hash, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(email) DO NOTHING");
  st.bind_all(u.id, u.email, u.name, u.password_hash, now, now).run();
  if (conn.changes() == 0) return std::nullopt;
  return u;
}

std::optional<User> update_user_name(ServerContext& ctx, const std::string& id, const std::string& name) {
  {
    // This scope closes the statement, transaction and connection before find_user_by_id acquires
    // another. An unknown id updates nothing and then reads back as nullopt.
    db::Connection conn = ctx.db->acquire();
    db::Transaction tx(conn);
    db::Statement st(conn, "UPDATE users SET name = ?, updated_at = ? WHERE id = ?");
    st.bind_all(name, ctx.now(), id).run();
    tx.commit();
  }
  return find_user_by_id(ctx, id);
}

Session create_session(ServerContext& ctx, const std::string& user_id, const std::string& secret_hash,
                       const std::string& ip) {
  int64_t now = ctx.now();
  // One clock reading serves both times: with now 1000 and a ttl of 5000 the session expires at
  // 6000, and a lookup at exactly 6000 no longer finds it.
  Session s{crypto::unique_id(), user_id, ip, now, now + ctx.config.session_ttl_ms};
  db::Connection conn = ctx.db->acquire();
  db::Transaction tx(conn);
  db::Statement st(conn,
                   "INSERT INTO sessions(id, user_id, secret_hash, ip, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?)");
  st.bind_all(s.id, s.user_id, secret_hash, s.ip, s.created_at, s.expires_at).run();
  tx.commit();
  return s;
}

std::optional<Session> find_session_by_secret_hash(ServerContext& ctx, const std::string& secret_hash) {
  db::Connection conn = ctx.db->acquire();
  db::Statement st(conn, std::string("SELECT ") + kSessionColumns +
                             " FROM sessions WHERE secret_hash = ? AND expires_at > ?");
  st.bind_all(secret_hash, ctx.now());
  if (!st.step()) return std::nullopt;
  return read_session(st);
}

std::optional<Session> find_session_by_id(ServerContext& ctx, const std::string& id) {
  db::Connection conn = ctx.db->acquire();
  db::Statement st(conn, std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE id = ? AND expires_at > ?");
  st.bind_all(id, ctx.now());
  if (!st.step()) return std::nullopt;
  return read_session(st);
}

void delete_session(ServerContext& ctx, const std::string& id) {
  db::Connection conn = ctx.db->acquire();
  db::Transaction tx(conn);
  db::Statement st(conn, "DELETE FROM sessions WHERE id = ?");
  st.bind_all(id).run();
  tx.commit();
}

}  // namespace velmora::repo
