// The Telegram Bot API over HTTPS (libcurl), with the operator's bot token and a configurable
// base address (tests point it at a local fake). Only what notifications need: who the bot is,
// sending a message, the updates that reached the bot, and (for the operator) taking the bot
// over from another integration's webhook. Stateless; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "velmora/result.h"

namespace velmora::notifications {

struct TelegramChat {
  std::string id;
  std::string title;
  std::string username;  // may be empty
};

// One message that reached the bot: its chat and its text.
struct TelegramUpdate {
  int64_t update_id = 0;
  TelegramChat chat;
  std::string text;
};

// One update as the Bot API sends it (from getUpdates or to a webhook); nothing when it has no id.
std::optional<TelegramUpdate> update_of(const nlohmann::json& update);

class TelegramClient {
 public:
  explicit TelegramClient(const NotificationConfig& cfg) : cfg_(cfg) {}

  // The bot's user name with a leading at-sign.
  Result<std::string> bot_name() const;
  Status send_message(const std::string& chat_id, const std::string& text) const;
  // The bot's pending updates from `offset` on, oldest first (those before it are confirmed and
  // dropped by Telegram). Fails with a text that names the webhook when another integration
  // holds it.
  Result<std::vector<TelegramUpdate>> updates(int64_t offset) const;
  // Removes any webhook so the updates can be read here. The operator's command only.
  Status remove_webhook() const;
  // Sends the bot's updates to `url`, each carrying `secret` in X-Telegram-Bot-Api-Secret-Token.
  // The operator's command only.
  Status set_webhook(const std::string& url, const std::string& secret) const;

 private:
  Result<nlohmann::json> call(const std::string& method, const nlohmann::json& body) const;
  const NotificationConfig& cfg_;
};

}  // namespace velmora::notifications
