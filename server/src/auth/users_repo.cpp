/*
 * Stores and looks up accounts and sessions through SQL with bound values. Lookups share the
 * column lists and row readers below, and session lookups also filter by expiry, so an expired row
 * is treated as absent. Writes run in a transaction opened here, except insert_user, which leaves
 * the transaction to its caller. Times come from the store's clock or, for insert_user, from the
 * caller.
 */
#include "auth/users_repo.h"

#include "util/crypto.h"

namespace velmora::auth {
namespace {

// read_user picks columns by position, so this order and its indexes must change together.
constexpr const char* kUserColumns = "id, email, name, password_hash, created_at, updated_at";
// read_session depends on this order in the same way; secret_hash is not among the columns, so it
// never reaches a Session.
constexpr const char* kSessionColumns = "id, user_id, ip, created_at, expires_at";

User read_user(db::Statement& st) {
  return User{st.text(0), st.text(1), st.text(2), st.text(3), st.integer(4), st.integer(5)};
}

Session read_session(db::Statement& st) {
  return Session{st.text(0), st.text(1), st.text(2), st.integer(3), st.integer(4)};
}

// The column name is pasted into the SQL text, so it must be a constant from this code; only the
// value is bound.
std::optional<User> user_where(const db::Store& store, const char* column, const std::string& value) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?");
  st.bind_all(value);
  if (!st.step()) return std::nullopt;
  return read_user(st);
}

}  // namespace

std::optional<User> find_user_by_id(const db::Store& store, const std::string& id) {
  return user_where(store, "id", id);
}

std::optional<User> find_user_by_email(const db::Store& store, const std::string& email) {
  return user_where(store, "email", email);
}

// The database decides whether the e-mail is free: on a conflict the insert does nothing, the
// change count is 0 and the result is empty. There is no gap between a lookup and the insert in
// which another request could take the address.
std::optional<User> insert_user(db::Connection& conn, int64_t now, const std::string& email, const std::string& name,
                                const std::string& password_hash) {
  User u{crypto::unique_id(), email, name, password_hash, now, now};
  db::Statement st(conn,
                   "INSERT INTO users(id, email, name, password_hash, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(email) DO NOTHING");
  st.bind_all(u.id, u.email, u.name, u.password_hash, now, now).run();
  if (conn.changes() == 0) return std::nullopt;
  return u;
}

// The update commits and its connection goes out of scope before the lookup acquires another one.
// An unknown id updates nothing, and the lookup then returns an empty result.
std::optional<User> update_user_name(const db::Store& store, const std::string& id, const std::string& name) {
  {
    db::Connection conn = store.database.acquire();
    db::Transaction tx(conn);
    db::Statement st(conn, "UPDATE users SET name = ?, updated_at = ? WHERE id = ?");
    st.bind_all(name, store.now(), id).run();
    tx.commit();
  }
  return find_user_by_id(store, id);
}

Session create_session(const db::Store& store, const std::string& user_id, const std::string& secret_hash,
                       const std::string& ip, int64_t ttl_ms) {
  int64_t now = store.now();
  // A session made at 1000 with a lifetime of 500 expires at 1500. Lookups need expires_at > now,
  // so it is found at 1499 and no longer at 1500.
  Session s{crypto::unique_id(), user_id, ip, now, now + ttl_ms};
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  db::Statement st(
      conn, "INSERT INTO sessions(id, user_id, secret_hash, ip, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?)");
  st.bind_all(s.id, s.user_id, secret_hash, s.ip, s.created_at, s.expires_at).run();
  tx.commit();
  return s;
}

std::optional<Session> find_session_by_secret_hash(const db::Store& store, const std::string& secret_hash) {
  db::Connection conn = store.database.acquire();
  db::Statement st(
      conn, std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE secret_hash = ? AND expires_at > ?");
  st.bind_all(secret_hash, store.now());
  if (!st.step()) return std::nullopt;
  return read_session(st);
}

std::optional<Session> find_session_by_id(const db::Store& store, const std::string& id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE id = ? AND expires_at > ?");
  st.bind_all(id, store.now());
  if (!st.step()) return std::nullopt;
  return read_session(st);
}

// The new hash and the removal of the sessions commit together, so a changed password never stands
// beside sessions opened under the old one.
bool set_password_hash(const db::Store& store, const std::string& user_id, const std::string& password_hash) {
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  db::Statement update(conn, "UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?");
  update.bind_all(password_hash, store.now(), user_id).run();
  // Must directly follow the update, because the count belongs to the latest write on the
  // connection.
  if (sqlite3_changes(conn.handle()) == 0) return false;
  db::Statement end_sessions(conn, "DELETE FROM sessions WHERE user_id = ?");
  end_sessions.bind_all(user_id).run();
  tx.commit();
  return true;
}

// Deleting an unknown id changes nothing and is not reported.
void delete_session(const db::Store& store, const std::string& id) {
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  db::Statement st(conn, "DELETE FROM sessions WHERE id = ?");
  st.bind_all(id).run();
  tx.commit();
}

}  // namespace velmora::auth
