/*
 * Keeps one JSON state per user and conversation in conversation_decisions. load_state reads it on
 * an acquired connection, and save_state replaces it through the database's write call.
 */
#include "decisions/decisions_repo.h"

#include "db/json_column.h"

namespace velmora::decisions {

std::optional<nlohmann::json> load_state(const db::Store &store, const std::string &user_id,
                                         const std::string &conversation_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "SELECT state FROM conversation_decisions WHERE "
                   "user_id = ? AND conversation_id = ?");
  st.bind_all(user_id, conversation_id);
  // No row gives nullopt, which callers can tell from a stored state that is empty or not an
  // object; both of those give an empty object.
  if (!st.step()) return std::nullopt;
  nlohmann::json state = db::parse_stored(st.text(0), nlohmann::json::object());
  return state.is_object() ? state : nlohmann::json::object();
}

void save_state(const db::Store &store, const std::string &user_id, const std::string &conversation_id,
                const nlohmann::json &state) {
  int64_t now = store.now();
  store.database.write([&](db::Connection &conn) {
    // The upsert needs a unique key on user_id and conversation_id. It overwrites the whole state
    // without merging, so callers pass the complete object.
    db::Statement st(conn,
                     "INSERT INTO conversation_decisions(user_id, "
                     "conversation_id, state, updated_at) VALUES (?, ?, ?, ?) "
                     "ON CONFLICT(user_id, conversation_id) DO UPDATE SET "
                     "state = excluded.state, "
                     "updated_at = excluded.updated_at");
    st.bind_all(user_id, conversation_id, state.dump(), now);
    st.run();
  });
}

}  // namespace velmora::decisions
