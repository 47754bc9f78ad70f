/*
 * Ties a Telegram chat to a user by a token that travels through the bot. new_start_link saves the
 * token's hash under the user and puts the token itself in the link; Telegram sends it back as
 * "/start token". That message arrives through take_webhook_update when a webhook secret is
 * stored, else through read_start_messages, and both end in bind_start, which hashes the token to
 * match the saved value.
 */
#include "notifications/telegram_link.h"

#include <algorithm>

#include "notifications/telegram.h"
#include "notifications/telegram_repo.h"
#include "util/crypto.h"

namespace velmora::notifications {

// "/start abc" and "/start@velmora_bot abc" give "abc"; "/start" alone and "/started abc" give an
// empty string.
std::string start_token_of(const std::string& text) {
  const std::string command = "/start";
  if (text.compare(0, command.size(), command) != 0) return "";
  size_t at = command.size();
  // Skips a bot name after the command; with no space behind it, at becomes npos and the next line
  // returns empty.
  if (at < text.size() && text[at] == '@') at = text.find(' ', at);
  if (at == std::string::npos || at >= text.size() || text[at] != ' ') return "";
  size_t begin = text.find_first_not_of(' ', at);
  if (begin == std::string::npos) return "";
  size_t end = text.find_first_of(" \t\r\n", begin);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

Result<StartLink> new_start_link(const db::Store& store, const NotificationConfig& cfg, const std::string& user_id) {
  TelegramClient telegram(cfg);
  auto bot = telegram.bot_name();
  // Stops before a token is made or saved when the bot's name is unknown, as no link could be
  // built.
  if (!bot) return Error{bot.error()};
  StartLink out;
  // 24 random bytes: 32 characters of base64url, inside Telegram's 64-character start parameter.
  out.token = crypto::base64url_encode(crypto::random_bytes(24));
  while (!out.token.empty() && out.token.back() == '=') out.token.pop_back();
  out.expires_at = store.now() + kStartTokenLifetimeMs;
  out.link = "https://t.me/" + bot->substr(bot->rfind('@') == 0 ? 1 : 0) + "?start=" + out.token;
  // Only the hash is stored, so the token cannot be read back from the database.
  save_telegram_token(store, user_id, crypto::sha256_hex(out.token), out.expires_at);
  return out;
}

namespace {

void bind_start(const db::Store& store, const TelegramUpdate& u) {
  std::string token = start_token_of(u.text);
  if (token.empty() || u.chat.id.empty()) return;
  bind_telegram_chat(store, crypto::sha256_hex(token), {u.chat.id, u.chat.title, u.chat.username});
}

}  // namespace

bool take_webhook_update(const db::Store& store, const std::string& secret, const nlohmann::json& update) {
  auto expected = telegram_webhook_secret_hash(store);
  // False is kept for a missing or wrong secret. Any update with the right one returns true, even
  // if it holds no start message, so the route answers 200 and Telegram does not send it again.
  if (!expected || secret.empty() || !crypto::constant_time_equal(*expected, crypto::sha256_hex(secret))) return false;
  if (auto u = update_of(update)) bind_start(store, *u);
  return true;
}

Status read_start_messages(const db::Store& store, const NotificationConfig& cfg) {
  // Telegram refuses getUpdates while a webhook is set; with our secret stored, chats are bound as
  // the webhook receives them.
  if (telegram_webhook_secret_hash(store)) return ok_status();
  TelegramClient telegram(cfg);
  auto updates = telegram.updates(telegram_update_offset(store));
  if (!updates) return Error{updates.error()};
  int64_t next = 0;
  for (const TelegramUpdate& u : *updates) {
    // Ids 7, 8 and 9 leave next at 10. It is saved only after the loop, so a read cut short is
    // repeated rather than lost.
    next = std::max(next, u.update_id + 1);
    bind_start(store, u);
  }
  // Confirms what was read: Telegram drops those updates at the next read.
  if (next > 0) set_telegram_update_offset(store, next);
  return ok_status();
}

}  // namespace velmora::notifications
