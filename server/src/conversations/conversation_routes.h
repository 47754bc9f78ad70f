// The conversation endpoints of the service API: the conversation list, one conversation's
// messages, delete, rename, and the ai_conversations document listing. A user only ever reaches
// their own conversations; another user's id answers 404 as if it did not exist.
// Registered once before the API server listens; `ctx` outlives the server.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "conversations/conversation_repo.h"
#include "http/server_context.h"
#include "velmora/result.h"

namespace velmora::conversations {

void register_conversation_routes(httplib::Server& api, ServerContext& ctx);

// The source filter of the conversation list: one source, several joined with commas, or "all"
// / "*" / nothing for every source.
std::vector<std::string> parse_source_filter(const std::string& filter);

// The ai_conversations listing's queries (JSON texts, in order) as a filter for `user_id`.
// Fails with a message for a malformed query or an unknown method or attribute; `forbidden` is set
// when a query asks for another user's conversations.
struct DocumentQuery {
  ConversationFilter filter;
  bool forbidden = false;
};
Result<DocumentQuery> parse_document_queries(const std::vector<std::string>& queries, const std::string& user_id);

}  // namespace velmora::conversations
