// The Telegram Bot API over HTTPS (libcurl), with the operator's bot token and a configurable
// base address (tests point it at a local fake). Only what notifications need: who the bot is,
// sending a message, the chats that wrote to the bot recently, and taking the bot over from
// another integration's webhook. Stateless; any thread.
#pragma once

#include <nlohmann/json.hpp>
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

class TelegramClient {
 public:
  explicit TelegramClient(const NotificationConfig& cfg) : cfg_(cfg) {}

  // The bot's user name with a leading at-sign.
  Result<std::string> bot_name() const;
  Status send_message(const std::string& chat_id, const std::string& text) const;
  // Private chats and groups seen in the bot's pending updates, newest first, each once. Fails
  // with a text that names the webhook when another integration holds it.
  Result<std::vector<TelegramChat>> recent_chats() const;
  // Removes any webhook so the updates can be read here.
  Status remove_webhook() const;

 private:
  Result<nlohmann::json> call(const std::string& method, const nlohmann::json& body) const;
  const NotificationConfig& cfg_;
};

}  // namespace velmora::notifications
