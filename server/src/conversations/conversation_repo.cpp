/*
 * Reads and writes conversations and their messages through SQL, with one connection acquired per
 * call. A conversation is matched by id and user together, and a miss gives an empty result, false
 * or an error without telling a foreign id from an unknown one. The functions that read messages
 * take only a conversation id, so callers establish ownership with find_conversation first.
 * store_exchange is the one writer of messages; it creates or touches the conversation in the same
 * transaction, and the readers rely on its created_at plus the rowid for order.
 */
#include "conversations/conversation_repo.h"

#include "db/json_column.h"
#include "util/crypto.h"

namespace velmora::conversations {

namespace {

using nlohmann::json;

// Counted in bytes, not in characters.
constexpr std::size_t kNameLength = 60;
// The order is a contract with read_conversation, which reads columns 0 to 6 by position; change
// both together. COALESCE turns a conversation without an organisation into an empty text.
constexpr const char* kConversationColumns =
    "id, user_id, COALESCE(organisation_id, ''), name, source, created_at, updated_at";

Conversation read_conversation(db::Statement& st) {
  return Conversation{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.integer(5), st.integer(6)};
}

// placeholders(3) gives "(?, ?, ?)". A count of 0 would give "()", so list_conversations leaves
// the condition out when a list is empty.
std::string placeholders(std::size_t count) {
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out + ")";
}

// Invalid UTF-8 is written as the replacement character; with the default handler dump would throw
// and the exchange would not be stored.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// JSON null becomes SQL NULL rather than the text "null", which is what the null tests in
// list_exchanges and last_rich_response look for.
std::optional<std::string> dump_or_null(const json& value) {
  if (value.is_null()) return std::nullopt;
  return dump(value);
}

}  // namespace

std::optional<Conversation> find_conversation(const db::Store& store, const std::string& user_id,
                                              const std::string& id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   std::string("SELECT ") + kConversationColumns + " FROM conversations WHERE id = ? AND user_id = ?");
  st.bind_all(id, user_id);
  if (!st.step()) return std::nullopt;
  return read_conversation(st);
}

ConversationPage list_conversations(const db::Store& store, const std::string& user_id,
                                    const ConversationFilter& filter) {
  std::string where = " FROM conversations WHERE user_id = ?";
  if (!filter.sources.empty()) where += " AND source IN " + placeholders(filter.sources.size());
  if (!filter.ids.empty()) where += " AND id IN " + placeholders(filter.ids.size());
  // Binds in the order in which the conditions were appended to `where`, and returns the next free
  // index. With two sources and one id it fills 1 to 4 and returns 5, so the limit goes to 5 and
  // the offset to 6.
  auto bind_where = [&](db::Statement& st) {
    int i = 1;
    st.bind(i++, user_id);
    for (const std::string& source : filter.sources) st.bind(i++, source);
    for (const std::string& id : filter.ids) st.bind(i++, id);
    return i;
  };
  // Only these column names reach the SQL text; the caller's choice selects one of them.
  std::string column = filter.order_by == "created_at" ? "created_at"
                       : filter.order_by == "name"     ? "name"
                                                       : "updated_at";
  std::string direction = filter.newest_first ? " DESC" : " ASC";

  db::Connection conn = store.database.acquire();
  // Count and page are read inside one transaction, so the total belongs to the same state as the
  // rows.
  db::Transaction tx(conn, db::Transaction::Mode::kDeferred);
  ConversationPage page;
  {
    db::Statement st(conn, "SELECT COUNT(*)" + where);
    bind_where(st);
    st.step();
    page.total = st.integer(0);
  }
  // The id breaks ties between equal times or names; without it rows could repeat or go missing
  // from one page to the next.
  db::Statement st(conn, std::string("SELECT ") + kConversationColumns + where + " ORDER BY " + column + direction +
                             ", id" + direction + " LIMIT ? OFFSET ?");
  int next = bind_where(st);
  st.bind(next++, filter.limit);
  st.bind(next, filter.offset);
  while (st.step()) page.conversations.push_back(read_conversation(st));
  return page;
}

// Takes no user: the caller has to know already that the conversation is the asker's. The rowid
// orders exchanges stored in the same millisecond.
std::vector<Exchange> list_exchanges(const db::Store& store, const std::string& conversation_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "SELECT id, query, answer, sources, usage, rich_response, created_at FROM messages "
                   "WHERE conversation_id = ? ORDER BY created_at, rowid");
  st.bind_all(conversation_id);
  std::vector<Exchange> exchanges;
  while (st.step()) {
    Exchange e;
    e.id = st.text(0);
    e.query = st.text(1);
    e.answer = st.text(2);
    e.sources = db::parse_stored(st.text(3), json::array());
    // A NULL column leaves the member as JSON null.
    if (auto usage = st.optional_text(4)) e.usage = db::parse_stored(*usage);
    if (auto rich = st.optional_text(5)) e.rich_response = db::parse_stored(*rich);
    e.created_at = st.integer(6);
    exchanges.push_back(std::move(e));
  }
  return exchanges;
}

std::vector<std::string> last_source_names(const db::Store& store, const std::string& conversation_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(
      conn, "SELECT sources FROM messages WHERE conversation_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 1");
  st.bind_all(conversation_id);
  std::vector<std::string> names;
  if (!st.step()) return names;
  json sources = db::parse_stored(st.text(0), json::array());
  if (!sources.is_array()) return names;
  // Entries may be plain texts or objects; an entry with neither a text nor a text `name` is
  // skipped.
  for (const json& source : sources) {
    if (source.is_string())
      names.push_back(source.get<std::string>());
    else if (source.is_object() && source.contains("name") && source["name"].is_string())
      names.push_back(source["name"]);
  }
  return names;
}

json last_rich_response(const db::Store& store, const std::string& conversation_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(
      conn,
      "SELECT rich_response FROM messages WHERE conversation_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 1");
  st.bind_all(conversation_id);
  // No exchange at all and an exchange without rich blocks both read as null.
  if (!st.step() || st.is_null(0)) return nullptr;
  return db::parse_stored(st.text(0), json());
}

Result<std::string> store_exchange(const db::Store& store, const NewExchange& exchange) {
  // One time serves the conversation and the message, so updated_at equals the created_at of the
  // newest exchange stored here.
  int64_t now = store.now();
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  std::string id = exchange.conversation_id;
  if (id.empty()) {
    id = crypto::unique_id();
    db::Statement st(conn,
                     "INSERT INTO conversations(id, user_id, organisation_id, name, source, created_at, updated_at) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?)");
    st.bind_all(id, exchange.user_id, exchange.organisation_id, conversation_name_for(exchange.query), exchange.source,
                now, now)
        .run();
  } else {
    // The update doubles as the ownership check: zero changed rows mean the conversation is gone
    // or belongs to someone else, and the function leaves before any message is inserted.
    db::Statement st(conn, "UPDATE conversations SET updated_at = ? WHERE id = ? AND user_id = ?");
    st.bind_all(now, id, exchange.user_id).run();
    if (conn.changes() == 0) return Error{"Conversation not found"};
  }
  db::Statement st(
      conn,
      "INSERT INTO messages(id, conversation_id, query, answer, sources, usage, rich_response, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  // Anything but a list is stored as an empty list, so the sources column holds an array for each
  // exchange written here.
  st.bind_all(crypto::unique_id(), id, exchange.query, exchange.answer,
              dump(exchange.sources.is_array() ? exchange.sources : json::array()), dump_or_null(exchange.usage),
              dump_or_null(exchange.rich_response), now)
      .run();
  tx.commit();
  return id;
}

bool delete_conversation(const db::Store& store, const std::string& user_id, const std::string& id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "DELETE FROM conversations WHERE id = ? AND user_id = ?");
  st.bind_all(id, user_id).run();
  return conn.changes() > 0;
}

std::optional<Conversation> rename_conversation(const db::Store& store, const std::string& user_id,
                                                const std::string& id, const std::string& name) {
  {
    // The inner block gives the connection back before find_conversation acquires its own.
    // updated_at stays as it was, so a rename does not move the conversation in a list ordered by
    // it.
    db::Connection conn = store.database.acquire();
    db::Statement st(conn, "UPDATE conversations SET name = ? WHERE id = ? AND user_id = ?");
    st.bind_all(name, id, user_id).run();
    if (conn.changes() == 0) return std::nullopt;
  }
  return find_conversation(store, user_id, id);
}

std::string conversation_name_for(const std::string& query) {
  std::string line = query.substr(0, query.find('\n'));
  std::size_t begin = line.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "New conversation";
  line = line.substr(begin, line.find_last_not_of(" \t\r") - begin + 1);
  if (line.size() <= kNameLength) return line;
  // The search starts at byte 60 itself, so a word ending exactly there stays whole. A last space
  // at 57 cuts at 57; one at 12 lies below half the limit and would leave too little, so the cut
  // falls at 60.
  std::size_t cut = line.rfind(' ', kNameLength);
  if (cut == std::string::npos || cut < kNameLength / 2) {
    // line[60] exists because shorter lines have returned already. If a three-byte character fills
    // bytes 59 to 61, the cut steps back from 60 to 59 and leaves the whole character out.
    cut = kNameLength;
    // Never split a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  }
  return line.substr(0, cut) + "…";
}

}  // namespace velmora::conversations
