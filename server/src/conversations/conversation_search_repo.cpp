/*
 * Turns free text into a quoted FTS5 query and runs it over one user's messages, best rank first.
 * The database returns a row per matching message, which the loop folds into one hit per
 * conversation. Control characters that snippet() puts around matches show which column matched,
 * and they are stripped before a snippet is returned.
 */
#include "conversations/conversation_search_repo.h"

#include <set>

namespace velmora::conversations {

namespace {

// Marks around matches inside snippets; control characters never found in stored text.
constexpr const char* kOpen = "\x02";
constexpr const char* kClose = "\x03";
constexpr int kSnippetWords = 14;

std::string without_marks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != kOpen[0] && c != kClose[0]) out.push_back(c);
  return out;
}

}  // namespace

// Typing tax-rate 20 gives "tax"* "rate"* "20"*, and FTS5 reads the spaces between as AND. A
// double quote is itself a separator, so no word can hold one and none needs escaping.
std::string fts_query(const std::string& text) {
  std::string query;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!query.empty()) query += ' ';
    query += '"' + word + "\"*";
    word.clear();
  };
  for (unsigned char c : text) {
    // Letters, digits and every non-ASCII byte form words; everything else separates them.
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80) {
      word.push_back(static_cast<char>(c));
    } else {
      flush();
    }
  }
  flush();
  return query;
}

std::vector<SearchHit> search_conversations(const db::Store& store, const std::string& user_id, const std::string& text,
                                            const std::vector<std::string>& sources, int64_t limit) {
  std::vector<SearchHit> hits;
  const std::string match = fts_query(text);
  if (match.empty() || limit <= 0) return hits;
  std::string sql =
      "SELECT c.id, c.user_id, COALESCE(c.organisation_id, ''), c.name, c.source, c.created_at, c.updated_at, "
      "snippet(messages_fts, 0, ?, ?, '…', ?), snippet(messages_fts, 1, ?, ?, '…', ?) "
      "FROM messages_fts JOIN messages m ON m.rowid = messages_fts.rowid "
      "JOIN conversations c ON c.id = m.conversation_id "
      "WHERE messages_fts MATCH ? AND c.user_id = ?";
  if (!sources.empty()) {
    sql += " AND c.source IN (";
    for (std::size_t i = 0; i < sources.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
  }
  // Enough rows to find `limit` distinct conversations in the common case.
  sql += " ORDER BY bm25(messages_fts) LIMIT ?";

  db::Connection conn = store.database.acquire();
  db::Statement st(conn, sql);
  int i = 0;
  // Parameters are bound by position, so this order must follow the placeholders in the SQL: both
  // snippet() calls, the match, the user, the sources, the row limit.
  for (int column = 0; column < 2; ++column) {
    st.bind(++i, kOpen);
    st.bind(++i, kClose);
    st.bind(++i, kSnippetWords);
  }
  st.bind(++i, match);
  st.bind(++i, user_id);
  for (const std::string& source : sources) st.bind(++i, source);
  // This limit counts messages, not conversations: a limit of 20 reads at most 200 rows.
  st.bind(++i, limit * 10);

  std::set<std::string> seen;
  while (st.step() && static_cast<int64_t>(hits.size()) < limit) {
    Conversation c{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.integer(5), st.integer(6)};
    // Rows come best first, so the first one seen for a conversation is its best and later ones
    // are skipped.
    if (!seen.insert(c.id).second) continue;
    const std::string query = st.text(7);
    const std::string answer = st.text(8);
    // snippet() returns text for a column without a match too, only unmarked, so the opening mark
    // is the test. When both columns match, the question wins.
    const bool in_query = query.find(kOpen) != std::string::npos;
    hits.push_back(SearchHit{std::move(c), in_query ? "query" : "answer", without_marks(in_query ? query : answer)});
  }
  return hits;
}

}  // namespace velmora::conversations
