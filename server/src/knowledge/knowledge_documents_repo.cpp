/*
 * Keeps document rows in knowledge_documents and their passages in knowledge_passages, and turns a
 * question into a ranked full-text search over them. A document starts as "indexing" and then
 * moves to "completed", with its text and passages, or to "error", with a reason; search and
 * first_document_named see completed ones only. Writes run as callbacks that capture locals by
 * reference, so the code needs the database's write to return after the callback has run. Reads
 * take a connection of their own for the length of the call.
 */
#include "knowledge/knowledge_documents_repo.h"

#include <cctype>
#include <set>

#include "knowledge/extract.h"
#include "util/crypto.h"

namespace velmora::knowledge {

namespace {

using nlohmann::json;

// read_row picks these columns by position, so a change of order here needs the same change there.
// COALESCE turns a NULL error into "", which to_json then leaves out.
constexpr const char* kColumns =
    "id, dataset_id, name, mime_type, size, indexing_status, COALESCE(error, ''), word_count, created_at";

StoredDocument read_row(db::Statement& st) {
  StoredDocument d;
  d.id = st.text(0);
  d.dataset_id = st.text(1);
  d.name = st.text(2);
  d.mime_type = st.text(3);
  d.size = st.integer(4);
  d.indexing_status = st.text(5);
  d.error = st.text(6);
  // A NULL count stays unset, which keeps "not counted yet" apart from a count of 0.
  if (!st.is_null(7)) d.word_count = st.integer(7);
  d.created_at = st.integer(8);
  return d;
}

}  // namespace

json StoredDocument::to_json() const {
  // created_at is held in milliseconds and sent in whole seconds, rounded down: 1700000000999
  // becomes 1700000000. An unset word_count is sent as null, so the key is present either way.
  json out{{"id", id},
           {"name", name},
           {"dataset_id", dataset_id},
           {"mime_type", mime_type},
           {"size", size},
           {"indexing_status", indexing_status},
           {"created_at", created_at / 1000},
           {"word_count", word_count ? json(*word_count) : json()}};
  if (!error.empty()) out["error"] = error;
  return out;
}

StoredDocument add_document(const db::Store& store, const Owner& owner, const std::string& name,
                            const std::string& mime_type, int64_t size) {
  // One reading of the clock serves both the returned struct and the row, so the caller gets the
  // stored values without reading them back. The status is written out twice, here and in the SQL,
  // and the two must agree.
  int64_t now_ms = store.now();
  StoredDocument d;
  d.id = crypto::unique_id();
  d.dataset_id = owner.dataset_id;
  d.name = name;
  d.mime_type = mime_type;
  d.size = size;
  d.indexing_status = "indexing";
  d.created_at = now_ms;
  store.database.write([&](db::Connection& conn) {
    db::Statement st(
        conn,
        "INSERT INTO knowledge_documents(id, dataset_id, owner_id, organisation_id, name, mime_type, size, "
        "indexing_status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'indexing', ?, ?)");
    st.bind_all(d.id, owner.dataset_id, owner.user_id, owner.organisation_id, name, mime_type, size, now_ms, now_ms)
        .run();
  });
  return d;
}

void complete_document(const db::Store& store, const std::string& id, const std::string& text) {
  int64_t now_ms = store.now();
  // Passages are cut and words counted before the write callback, so that work is not done inside
  // it.
  std::vector<std::string> parts = passages(text);
  int64_t words = count_words(text);
  store.database.write([&](db::Connection& conn) {
    std::string name;
    {
      db::Statement st(conn, "SELECT name FROM knowledge_documents WHERE id = ?");
      st.bind_all(id);
      // Leaving here also skips the passage inserts, which would otherwise leave index rows for a
      // document that no longer exists.
      if (!st.step()) return;  // deleted while it was read
      name = st.text(0);
    }
    db::Statement update(conn,
                         "UPDATE knowledge_documents SET indexing_status = 'completed', error = NULL, word_count = ?, "
                         "content = ?, updated_at = ? WHERE id = ?");
    update.bind_all(words, text, now_ms, id).run();
    for (const std::string& passage : parts) {
      // The document's name is stored with each passage, so a question can match on the name as
      // well as the text. Nothing here removes earlier passages, so call this once per document; a
      // second call would index the text twice.
      db::Statement insert(conn, "INSERT INTO knowledge_passages(name, passage, document_id) VALUES (?, ?, ?)");
      insert.bind_all(name, passage, id).run();
    }
  });
}

void fail_document(const db::Store& store, const std::string& id, const std::string& reason) {
  int64_t now_ms = store.now();
  store.database.write([&](db::Connection& conn) {
    db::Statement st(
        conn,
        "UPDATE knowledge_documents SET indexing_status = 'error', error = ?, word_count = 0, updated_at = ? "
        "WHERE id = ?");
    st.bind_all(reason, now_ms, id).run();
  });
}

// The update matches by status alone, for every owner and any age, so an upload still being read
// would be marked as failed too.
int64_t fail_interrupted_documents(const db::Store& store) {
  int64_t changed = 0;
  int64_t now_ms = store.now();
  store.database.write([&](db::Connection& conn) {
    db::Statement st(conn,
                     "UPDATE knowledge_documents SET indexing_status = 'error', error = ?, word_count = 0, "
                     "updated_at = ? WHERE indexing_status = 'indexing'");
    st.bind_all(std::string("The upload was interrupted before the document was indexed. Upload it again."), now_ms)
        .run();
    // changes() counts the rows of the latest statement on this connection, so it is read inside
    // the callback, straight after the update.
    changed = conn.changes();
  });
  return changed;
}

int64_t workspace_bytes(const db::Store& store, const std::string& organisation_id) {
  db::Connection conn = store.database.acquire();
  // There is no filter on status, so documents that failed to index count as well. SUM over no
  // rows is NULL, which COALESCE makes 0.
  db::Statement st(conn, "SELECT COALESCE(SUM(size), 0) FROM knowledge_documents WHERE organisation_id = ?");
  st.bind_all(organisation_id);
  return st.step() ? st.integer(0) : 0;
}

std::optional<StoredDocument> find_document(const db::Store& store, const Owner& owner, const std::string& id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(
      conn, std::string("SELECT ") + kColumns +
                " FROM knowledge_documents WHERE id = ? AND dataset_id = ? AND owner_id = ? AND organisation_id = ?");
  st.bind_all(id, owner.dataset_id, owner.user_id, owner.organisation_id);
  // A document of another owner or dataset looks the same as one that does not exist.
  if (!st.step()) return std::nullopt;
  return read_row(st);
}

std::vector<StoredDocument> list_documents(const db::Store& store, const Owner& owner, int64_t limit) {
  db::Connection conn = store.database.acquire();
  // The id settles the order of documents created in the same millisecond, so the list does not
  // change between calls.
  db::Statement st(conn, std::string("SELECT ") + kColumns +
                             " FROM knowledge_documents WHERE dataset_id = ? AND owner_id = ? AND organisation_id = ? "
                             "ORDER BY created_at DESC, id DESC LIMIT ?");
  st.bind_all(owner.dataset_id, owner.user_id, owner.organisation_id, limit);
  std::vector<StoredDocument> out;
  while (st.step()) out.push_back(read_row(st));
  return out;
}

bool delete_document(const db::Store& store, const Owner& owner, const std::string& id) {
  bool deleted = false;
  store.database.write([&](db::Connection& conn) {
    db::Statement st(
        conn,
        "DELETE FROM knowledge_documents WHERE id = ? AND dataset_id = ? AND owner_id = ? AND organisation_id = ?");
    st.bind_all(id, owner.dataset_id, owner.user_id, owner.organisation_id).run();
    // Read before the passages are deleted, since that statement would replace the count. The
    // passage delete names the document id alone, so it may run only once the delete above has
    // matched this owner.
    deleted = conn.changes() > 0;
    if (!deleted) return;
    db::Statement passages(conn, "DELETE FROM knowledge_passages WHERE document_id = ?");
    passages.bind_all(id).run();
  });
  return deleted;
}

// Cuts the question at each ASCII character that is not a letter or digit, lowers the words and
// drops stop words and repeats. "What is the refund policy? Refund!" gives "refund" OR "policy",
// each word in its own quotes.
std::string match_expression(const std::string& question) {
  static const std::set<std::string> kStop = {
      "a",         "an",       "the",       "of",    "in",   "on",   "at",    "for",       "to",    "from",
      "by",        "and",      "or",        "is",    "are",  "was",  "were",  "be",        "do",    "does",
      "did",       "what",     "which",     "who",   "how",  "when", "where", "why",       "we",    "our",
      "my",        "me",       "i",         "you",   "your", "it",   "its",   "this",      "that",  "these",
      "those",     "there",    "with",      "about", "tell", "show", "give",  "can",       "could", "would",
      "should",    "please",   "any",       "all",   "have", "has",  "had",   "say",       "says",  "said",
      "according", "document", "documents", "doc",   "docs", "file", "files", "knowledge", "base",  "find",
      "search",    "us",       "if",        "so",    "than", "then", "as",    "not"};
  std::string out;
  std::string word;
  std::set<std::string> seen;
  auto flush = [&] {
    // The length is in bytes, so a single ASCII letter is dropped but one accented letter in UTF-8
    // passes. Quotes make FTS5 read a word such as near as text, not as an operator; a word cannot
    // hold a quote itself, because the loop below splits there.
    if (word.size() >= 2 && kStop.count(word) == 0 && seen.insert(word).second) {
      out += (out.empty() ? "" : " OR ") + std::string("\"") + word + "\"";
    }
    word.clear();
  };
  for (char raw : question) {
    auto c = static_cast<unsigned char>(raw);
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are kept, so words in other
    // scripts stay whole.
    if (std::isalnum(c) || c >= 0x80) {
      word.push_back(static_cast<char>(std::tolower(c)));
    } else {
      flush();
    }
  }
  // The last word has no separator after it, so it is flushed here.
  flush();
  return out;
}

std::vector<SearchHit> search(const db::Store& store, const std::string& user_id, const std::string& organisation_id,
                              const std::string& question, int limit) {
  std::vector<SearchHit> hits;
  std::string expression = match_expression(question);
  // A question of stop words alone has no query to run, and FTS5 rejects an empty MATCH
  // expression.
  if (expression.empty()) return hits;
  db::Connection conn = store.database.acquire();
  // The bm25 weights go by column order, so a match in the first column counts twice as much as
  // one in the second. Better matches get lower values, hence the ascending order. The join
  // supplies the owner, workspace and status, which the passages do not carry.
  db::Statement st(
      conn,
      "SELECT f.document_id, d.name, snippet(knowledge_passages, 1, '**', '**', '\xE2\x80\xA6', 24), f.passage, "
      "bm25(knowledge_passages, 2.0, 1.0) AS rank FROM knowledge_passages f "
      "JOIN knowledge_documents d ON d.id = f.document_id "
      "WHERE knowledge_passages MATCH ? AND d.owner_id = ? AND d.organisation_id = ? "
      "AND d.indexing_status = 'completed' ORDER BY rank LIMIT ?");
  st.bind_all(expression, user_id, organisation_id, limit);
  while (st.step()) hits.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.real(4)});
  return hits;
}

std::optional<NamedDocument> first_document_named(const db::Store& store, const std::string& user_id,
                                                  const std::string& organisation_id,
                                                  const std::function<bool(const std::string& name)>& names_it) {
  db::Connection conn = store.database.acquire();
  // Longer names come first, so "sales report 2024" is tried before "sales report" when a question
  // would fit both; among names of equal length the newest wins.
  db::Statement st(conn,
                   "SELECT name, content FROM knowledge_documents WHERE owner_id = ? AND organisation_id = ? AND "
                   "indexing_status = 'completed' ORDER BY length(name) DESC, created_at DESC");
  st.bind_all(user_id, organisation_id);
  while (st.step()) {
    std::string name = st.text(0);
    // The content is fetched from the row only once the name is accepted. names_it runs while the
    // connection and statement are open.
    if (names_it(name)) return NamedDocument{name, st.text(1)};
  }
  return std::nullopt;
}

}  // namespace velmora::knowledge
