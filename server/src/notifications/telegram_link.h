// Binding a Telegram chat to the user who asked for it. The settings screen's bot link carries a
// one-time start token of that user (`https://t.me/<bot>?start=<token>`); pressing Start in
// Telegram sends "/start <token>" into the chat, and reading the bot's updates binds the chat to
// the token's user and spends the token. Nobody else lists or reaches that chat. Borrows the
// store and the configuration for the call only; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "config/config.h"
#include "db/store.h"
#include "velmora/result.h"

namespace velmora::notifications {

// How long a start token works when nobody uses it.
inline constexpr int64_t kStartTokenLifetimeMs = 60LL * 60 * 1000;

struct StartLink {
  std::string token;
  std::string link;  // the bot's public link with the token as its start parameter
  int64_t expires_at = 0;
};

Result<StartLink> new_start_link(const db::Store& store, const NotificationConfig& cfg, const std::string& user_id);
// Reads the updates the bot received since the last read and binds each chat whose "/start"
// carries a live token. Fails as the Bot API call fails (a webhook holding the bot included).
// With the operator's webhook set, the updates came to `take_webhook_update` already.
Status read_start_messages(const db::Store& store, const NotificationConfig& cfg);
// One update the Bot API sent to our webhook, signed with `secret`: false when the secret is not
// the operator's webhook's (or none is set), and the update is ignored.
bool take_webhook_update(const db::Store& store, const std::string& secret, const nlohmann::json& update);
// The token of "/start <token>" or "/start@bot <token>", else "".
std::string start_token_of(const std::string& text);

}  // namespace velmora::notifications
