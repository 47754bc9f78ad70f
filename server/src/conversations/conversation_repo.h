// Stored conversations and their exchanges (one question and its answer each). Every lookup is
// scoped to its owner: a conversation of another user reads as missing. Each function acquires its
// own connection; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "velmora/result.h"

namespace velmora::conversations {

struct Conversation {
  std::string id;
  std::string user_id;
  std::string organisation_id;
  std::string name;
  std::string source;
  int64_t created_at = 0;  // milliseconds
  int64_t updated_at = 0;
};

struct Exchange {
  std::string id;
  std::string query;
  std::string answer;
  nlohmann::json sources = nlohmann::json::array();
  nlohmann::json usage;          // object or null
  nlohmann::json rich_response;  // object or null
  int64_t created_at = 0;
};

struct ConversationFilter {
  std::vector<std::string> sources;  // empty: every source
  std::vector<std::string> ids;      // empty: every id
  bool newest_first = true;
  std::string order_by = "updated_at";  // "updated_at", "created_at" or "name"
  int64_t limit = 50;
  int64_t offset = 0;
};

struct ConversationPage {
  int64_t total = 0;  // matches before limit and offset
  std::vector<Conversation> conversations;
};

std::optional<Conversation> find_conversation(const db::Store& store, const std::string& user_id,
                                              const std::string& id);
ConversationPage list_conversations(const db::Store& store, const std::string& user_id,
                                    const ConversationFilter& filter);
// Oldest first.
std::vector<Exchange> list_exchanges(const db::Store& store, const std::string& conversation_id);
// Names among the sources of the conversation's newest exchange (text entries or `name` members).
std::vector<std::string> last_source_names(const db::Store& store, const std::string& conversation_id);
// The rich blocks of the conversation's last answer (what the agent keeps for follow-ups), or null.
nlohmann::json last_rich_response(const db::Store& store, const std::string& conversation_id);

// What one answered question adds to the store.
struct NewExchange {
  std::string user_id;
  std::string organisation_id;
  std::string conversation_id;  // empty: start a conversation named after the question
  std::string source;
  std::string query;
  std::string answer;
  nlohmann::json sources;
  nlohmann::json usage;
  nlohmann::json rich_response;
};

// Stores the exchange, creating the conversation when needed, in one transaction. Returns the
// conversation id, or an error when the conversation named is no longer the user's (deleted
// meanwhile).
Result<std::string> store_exchange(const db::Store& store, const NewExchange& exchange);

// False when the user has no conversation with that id.
bool delete_conversation(const db::Store& store, const std::string& user_id, const std::string& id);
std::optional<Conversation> rename_conversation(const db::Store& store, const std::string& user_id,
                                                const std::string& id, const std::string& name);

// Name of a new conversation: the question's first line, cut at a word near 60 characters.
std::string conversation_name_for(const std::string& query);

}  // namespace velmora::conversations
