// Full-text search over a user's stored questions and answers (SQLite FTS5 over the messages):
// one hit per conversation, its best-ranked message, saying whether the question or the answer
// matched and with a short piece of that text around the match. Only the user's conversations
// are searched. Any thread.
#pragma once

#include <string>
#include <vector>

#include "conversations/conversation_repo.h"
#include "db/store.h"

namespace velmora::conversations {

struct SearchHit {
  Conversation conversation;
  std::string field;    // "query" or "answer"
  std::string snippet;  // plain text, an ellipsis where it was cut
};

// The words of `text` (each matched as a word prefix, all of them required), best match first.
// No words gives no hits.
std::vector<SearchHit> search_conversations(const db::Store& store, const std::string& user_id, const std::string& text,
                                            const std::vector<std::string>& sources, int64_t limit);

// The FTS5 query for `text`: every word quoted (so no operator of the user's reaches the
// engine) and matched as a prefix. Empty when the text has no words.
std::string fts_query(const std::string& text);

}  // namespace velmora::conversations
