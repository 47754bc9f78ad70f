/*
 * Keeps the state of Telegram linking in the database. A token hash is stored first; when it comes
 * back from a chat it is spent, and the chat row written in its place is what the listing and the
 * membership check read. The webhook and the update offset are single rows that are overwritten,
 * not added to. Changes run inside a `write` callback, while reads use a connection acquired for
 * the call.
 */
#include "notifications/telegram_repo.h"

namespace velmora::notifications {
namespace {

// Live tokens kept per user: a settings screen open in a few windows each keeps a working link.
constexpr int64_t kTokensPerUser = 5;

}  // namespace

// Three steps in a fixed order: expired tokens go first so they take up none of the kept places,
// then the new token is inserted, then the user's surplus is trimmed. Trimming last counts the new
// token too: a user with five live tokens who saves a sixth loses the oldest.
void save_telegram_token(const db::Store& store, const std::string& user_id, const std::string& token_hash,
                         int64_t expires_at) {
  int64_t now = store.now();
  store.database.write([&](db::Connection& conn) {
    // Clears expired tokens of every user, not just this one. A token whose expiry equals `now` is
    // dead here, matching the `expires_at > ?` test when a chat is bound.
    db::Statement(conn, "DELETE FROM telegram_link_tokens WHERE expires_at <= ?").bind_all(now).run();
    db::Statement(conn,
                  "INSERT INTO telegram_link_tokens(token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)")
        .bind_all(token_hash, user_id, now, expires_at)
        .run();
    // The rowid breaks ties between tokens with the same `created_at`, so the later insert counts
    // as newer.
    db::Statement(conn,
                  "DELETE FROM telegram_link_tokens WHERE user_id = ? AND token_hash NOT IN ("
                  "SELECT token_hash FROM telegram_link_tokens WHERE user_id = ? ORDER BY created_at DESC, rowid DESC "
                  "LIMIT ?)")
        .bind_all(user_id, user_id, kTokensPerUser)
        .run();
  });
}

std::optional<std::string> bind_telegram_chat(const db::Store& store, const std::string& token_hash,
                                              const LinkedChat& chat) {
  std::optional<std::string> user;
  int64_t now = store.now();
  store.database.write([&](db::Connection& conn) {
    {
      // The inner block destroys the SELECT statement before the writes below run on the same
      // connection.
      db::Statement token(conn, "SELECT user_id FROM telegram_link_tokens WHERE token_hash = ? AND expires_at > ?");
      token.bind_all(token_hash, now);
      // Leaves only the callback; `user` is still empty, so the caller gets nothing and no row
      // changes.
      if (!token.step()) return;
      user = token.text(0);
    }
    db::Statement(conn, "DELETE FROM telegram_link_tokens WHERE token_hash = ?").bind_all(token_hash).run();
    // Linking the same chat again refreshes its title and name, and the new `linked_at` moves it
    // to the front of the user's list. The key is the pair, so one chat may be bound to several
    // users.
    db::Statement(conn,
                  "INSERT INTO telegram_chats(user_id, chat_id, title, username, linked_at) VALUES (?, ?, ?, ?, ?) "
                  "ON CONFLICT(user_id, chat_id) DO UPDATE SET title = excluded.title, username = excluded.username, "
                  "linked_at = excluded.linked_at")
        .bind_all(*user, chat.id, chat.title, chat.username, now)
        .run();
  });
  return user;
}

std::vector<LinkedChat> telegram_chats_of(const db::Store& store, const std::string& user_id) {
  db::Connection conn = store.database.acquire();
  // A user's chats beyond the newest 50 are left out of this list, yet `telegram_chat_linked`
  // still finds them.
  db::Statement st(conn,
                   "SELECT chat_id, title, username FROM telegram_chats WHERE user_id = ? "
                   "ORDER BY linked_at DESC, rowid DESC LIMIT 50");
  st.bind_all(user_id);
  std::vector<LinkedChat> out;
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2)});
  return out;
}

bool telegram_chat_linked(const db::Store& store, const std::string& user_id, const std::string& chat_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT 1 FROM telegram_chats WHERE user_id = ? AND chat_id = ?");
  st.bind_all(user_id, chat_id);
  return st.step();
}

void set_telegram_webhook(const db::Store& store, const std::string& url, const std::string& secret_hash) {
  int64_t now = store.now();
  store.database.write([&](db::Connection& conn) {
    // The fixed id 1 keeps a single webhook row, so setting another one replaces the URL and the
    // secret hash together.
    db::Statement(conn,
                  "INSERT INTO telegram_webhook(id, url, secret_hash, set_at) VALUES (1, ?, ?, ?) "
                  "ON CONFLICT(id) DO UPDATE SET url = excluded.url, secret_hash = excluded.secret_hash, "
                  "set_at = excluded.set_at")
        .bind_all(url, secret_hash, now)
        .run();
  });
}

void clear_telegram_webhook(const db::Store& store) {
  store.database.write([&](db::Connection& conn) { db::Statement(conn, "DELETE FROM telegram_webhook").run(); });
}

std::optional<std::string> telegram_webhook_secret_hash(const db::Store& store) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT secret_hash FROM telegram_webhook WHERE id = 1");
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

int64_t telegram_update_offset(const db::Store& store) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT value FROM notification_state WHERE name = 'telegram_update_offset'");
  return st.step() ? st.integer(0) : 0;
}

void set_telegram_update_offset(const db::Store& store, int64_t offset) {
  store.database.write([&](db::Connection& conn) {
    // `max` keeps the offset from moving back: with 120 stored, a late write of 100 leaves 120, so
    // updates already read are not asked for again.
    db::Statement(conn,
                  "INSERT INTO notification_state(name, value) VALUES ('telegram_update_offset', ?) "
                  "ON CONFLICT(name) DO UPDATE SET value = max(value, excluded.value)")
        .bind_all(offset)
        .run();
  });
}

}  // namespace velmora::notifications
