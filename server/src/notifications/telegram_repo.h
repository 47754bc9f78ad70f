// Every SQL statement of Telegram linking: the one-time start tokens a user's link carries (kept
// as SHA-256 hashes), the chats bound to the user whose token arrived in them, the position in
// the bot's update stream read so far, and the operator's webhook. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/store.h"

namespace velmora::notifications {

struct LinkedChat {
  std::string id;
  std::string title;
  std::string username;  // may be empty
};

// Stores a new start token of the user; the user's older live tokens beyond the newest few and
// every expired token are dropped.
void save_telegram_token(const db::Store& store, const std::string& user_id, const std::string& token_hash,
                         int64_t expires_at);
// Spends the token: binds the chat to the token's user and removes the token, in one
// transaction. The user, or nothing when the token is unknown, spent or expired.
std::optional<std::string> bind_telegram_chat(const db::Store& store, const std::string& token_hash,
                                              const LinkedChat& chat);
// The chats the user linked, newest first.
std::vector<LinkedChat> telegram_chats_of(const db::Store& store, const std::string& user_id);
bool telegram_chat_linked(const db::Store& store, const std::string& user_id, const std::string& chat_id);

// The operator's webhook: updates arrive at our route, signed with the secret whose hash is kept.
void set_telegram_webhook(const db::Store& store, const std::string& url, const std::string& secret_hash);
void clear_telegram_webhook(const db::Store& store);
std::optional<std::string> telegram_webhook_secret_hash(const db::Store& store);

// The first update id not yet read (0 on a fresh database).
int64_t telegram_update_offset(const db::Store& store);
void set_telegram_update_offset(const db::Store& store, int64_t offset);

}  // namespace velmora::notifications
