/*
 * Calls the Telegram Bot API and reduces its answers to what linking and sending need. The
 * client's methods build a JSON body and pass it to call, which posts it and returns either the
 * answer's result member or an error sentence. update_of stands outside the class so that updates
 * fetched by polling and updates posted to the webhook are read by the same rules. The client
 * keeps only a reference to the configuration, which must outlive it.
 */
#include "notifications/telegram.h"

#include <curl/curl.h>

namespace velmora::notifications {
namespace {

using nlohmann::json;

// libcurl may deliver the answer in several pieces, so each is appended. Returning a different
// count than was received would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

// Errors are told apart in order: no configuration, no connection or a timeout, an unreadable
// answer, then a refusal by Telegram itself.
Result<json> TelegramClient::call(const std::string& method, const json& body) const {
  if (!cfg_.telegram_available()) return fail("Telegram is not configured on this server.");
  // The token is part of the address: it never reaches a log line or an error text.
  std::string url = cfg_.telegram_api_base + "/bot" + cfg_.telegram_token + "/" + method;
  std::string payload = body.dump();
  std::string answer;
  CURL* curl = curl_easy_init();
  if (!curl) return fail("Telegram could not be reached.");
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Setting the fields makes this a POST. libcurl keeps the pointer rather than a copy, so payload
  // must live until the transfer is over.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)payload.size());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)cfg_.channel_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)cfg_.channel_timeout_ms);
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code == CURLE_OPERATION_TIMEDOUT) return fail("Telegram did not answer in time. Try again in a moment.");
  if (code != CURLE_OK) return fail("Telegram could not be reached.");
  // Parsing without exceptions yields a discarded value on malformed text, which is not an object
  // and so fails the next check.
  json parsed = json::parse(answer, nullptr, false);
  if (!parsed.is_object()) return fail("Telegram sent an answer that could not be read.");
  // The HTTP status is not consulted: an error status still ends in CURLE_OK, and Telegram's
  // reason is in the body.
  if (!parsed.value("ok", false)) {
    std::string description = parsed.value("description", std::string());
    if (description.find("chat not found") != std::string::npos ||
        description.find("bot was blocked") != std::string::npos)
      return fail("The bot cannot reach this Telegram chat. Open the bot in Telegram, press Start, then try again.");
    // Telegram's wording must survive here, because the relink route looks for "webhook" in this
    // text to choose its own message.
    return fail(description.empty() ? "Telegram refused the request." : "Telegram: " + description);
  }
  return parsed.value("result", json());
}

// A configured name saves the network call. Either way the result has a leading at-sign:
// "velmora_bot" and "@velmora_bot" both give "@velmora_bot".
Result<std::string> TelegramClient::bot_name() const {
  if (!cfg_.telegram_bot_name.empty())
    return cfg_.telegram_bot_name[0] == '@' ? cfg_.telegram_bot_name : "@" + cfg_.telegram_bot_name;
  auto me = call("getMe", json::object());
  if (!me) return Error{me.error()};
  std::string name = me->is_object() ? me->value("username", std::string()) : "";
  if (name.empty()) return fail("Telegram did not name the bot.");
  return "@" + name;
}

Status TelegramClient::send_message(const std::string& chat_id, const std::string& text) const {
  // An unlinked chat is reported here, before a request is made.
  if (chat_id.empty()) return fail("No Telegram chat is linked. Click Find my chat first.");
  auto sent = call("sendMessage", {{"chat_id", chat_id}, {"text", text}, {"disable_web_page_preview", true}});
  if (!sent) return Error{sent.error()};
  return ok_status();
}

// An update with an id but no usable chat is still returned, with an empty chat id.
// read_start_messages needs its update_id to move the offset past it; otherwise the same update
// would come back at each read.
std::optional<TelegramUpdate> update_of(const json& update) {
  if (!update.is_object() || !update.contains("update_id") || !update["update_id"].is_number_integer())
    return std::nullopt;
  TelegramUpdate u;
  u.update_id = update["update_id"].get<int64_t>();
  const json* message = nullptr;
  // The first of these kinds that holds an object supplies the chat; the order matters only if
  // several are present.
  for (const char* kind : {"message", "edited_message", "channel_post", "my_chat_member"})
    if (update.contains(kind) && update[kind].is_object()) {
      message = &update[kind];
      break;
    }
  if (!message || !message->contains("chat") || !(*message)["chat"].is_object()) return u;
  const json& chat = (*message)["chat"];
  // The Bot API sends ids as numbers, kept here as text: -1001234 becomes "-1001234".
  if (chat.contains("id")) u.chat.id = chat["id"].is_string() ? chat["id"].get<std::string>() : chat["id"].dump();
  std::string title = chat.value("title", std::string());
  if (title.empty()) {
    // Without a title, the name is built from its parts: first name "A" and last name "B" give "A
    // B", and a last name alone gets no leading space.
    title = chat.value("first_name", std::string());
    std::string last = chat.value("last_name", std::string());
    if (!last.empty()) title += (title.empty() ? "" : " ") + last;
  }
  u.chat.username = chat.value("username", std::string());
  // Falls back from title or name to the user name, then to the id, so the title is empty only if
  // the chat gave none of them.
  u.chat.title = !title.empty() ? title : !u.chat.username.empty() ? u.chat.username : u.chat.id;
  if (message->contains("text") && (*message)["text"].is_string()) u.text = (*message)["text"].get<std::string>();
  return u;
}

Result<std::vector<TelegramUpdate>> TelegramClient::updates(int64_t offset) const {
  // A timeout of 0 returns at once with what is waiting instead of long polling. One call brings
  // at most 100 updates; the rest wait for a later read.
  json request = {{"limit", 100}, {"timeout", 0}};
  // Without an offset Telegram starts at the earliest unconfirmed update, which suits a first
  // read.
  if (offset > 0) request["offset"] = offset;
  auto answer = call("getUpdates", request);
  if (!answer) return Error{answer.error()};
  std::vector<TelegramUpdate> out;
  if (!answer->is_array()) return out;
  for (const json& update : *answer)
    if (auto u = update_of(update)) out.push_back(std::move(*u));
  return out;
}

Status TelegramClient::remove_webhook() const {
  // Pending updates are kept, so start messages sent while the webhook was set can still be
  // fetched by updates.
  auto removed = call("deleteWebhook", {{"drop_pending_updates", false}});
  if (!removed) return Error{removed.error()};
  return ok_status();
}

Status TelegramClient::set_webhook(const std::string& url, const std::string& secret) const {
  // Only plain messages are asked for, which is enough to carry "/start"; the other kinds in
  // update_of matter when polling.
  auto set = call("setWebhook", {{"url", url}, {"secret_token", secret}, {"allowed_updates", {"message"}}});
  if (!set) return Error{set.error()};
  return ok_status();
}

}  // namespace velmora::notifications
