// Accounts and their sign-in sessions. Session secrets are never stored: only their SHA-256.
// Every function acquires its own connection unless it takes one; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/store.h"

namespace velmora::auth {

struct User {
  std::string id;
  std::string email;
  std::string name;
  std::string password_hash;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

struct Session {
  std::string id;
  std::string user_id;
  std::string ip;
  int64_t created_at = 0;
  int64_t expires_at = 0;
};

std::optional<User> find_user_by_id(const db::Store& store, const std::string& id);
std::optional<User> find_user_by_email(const db::Store& store, const std::string& email);
// Inserts on the given connection so callers can make the account part of a larger transaction.
// Returns nothing when the e-mail is taken.
std::optional<User> insert_user(db::Connection& conn, int64_t now, const std::string& email, const std::string& name,
                                const std::string& password_hash);
std::optional<User> update_user_name(const db::Store& store, const std::string& id, const std::string& name);

Session create_session(const db::Store& store, const std::string& user_id, const std::string& secret_hash,
                       const std::string& ip, int64_t ttl_ms);
// The live (unexpired) session with this secret hash, or this id.
std::optional<Session> find_session_by_secret_hash(const db::Store& store, const std::string& secret_hash);
std::optional<Session> find_session_by_id(const db::Store& store, const std::string& id);
void delete_session(const db::Store& store, const std::string& id);
// Replaces the user's password hash and ends every session of the user (their tokens with them);
// false when there is no such user.
bool set_password_hash(const db::Store& store, const std::string& user_id, const std::string& password_hash);

}  // namespace velmora::auth
