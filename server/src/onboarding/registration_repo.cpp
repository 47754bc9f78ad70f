/*
 * Stores each registration dialogue as one row, so that separate requests can continue it. A row
 * is created with the first state, then loaded and overwritten on each turn, with the answers kept
 * as JSON text.
 */
#include "onboarding/registration_repo.h"

#include "db/json_column.h"
#include "util/crypto.h"

namespace velmora::onboarding {

std::string create_registration_chat(const db::Store& store, const onboarding::DialogueState& state) {
  std::string id = crypto::random_hex(16);
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  db::Statement st(conn,
                   "INSERT INTO registration_chats(id, step, answers, created_at, updated_at) VALUES (?, ?, ?, ?, ?)");
  st.bind_all(id, state.step, state.answers.dump(), store.now(), store.now()).run();
  tx.commit();
  return id;
}

std::optional<onboarding::DialogueState> load_registration_chat(const db::Store& store, const std::string& id,
                                                                int64_t max_age_ms) {
  db::Connection conn = store.database.acquire();
  // `updated_at` must be later than the cutoff, so a dialogue idle for exactly `max_age_ms` is
  // already gone. The row itself is only skipped, not deleted.
  db::Statement st(conn, "SELECT step, answers FROM registration_chats WHERE id = ? AND updated_at > ?");
  st.bind_all(id, store.now() - max_age_ms);
  if (!st.step()) return std::nullopt;
  onboarding::DialogueState s;
  s.step = st.text(0);
  s.answers = db::parse_stored(st.text(1), nlohmann::json::object());
  return s;
}

// Also moves `updated_at` forward, which is what keeps an active dialogue loadable. An unknown id
// matches no row and changes nothing, without an error.
void save_registration_chat(const db::Store& store, const std::string& id, const onboarding::DialogueState& state) {
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  db::Statement st(conn, "UPDATE registration_chats SET step = ?, answers = ?, updated_at = ? WHERE id = ?");
  st.bind_all(state.step, state.answers.dump(), store.now(), id).run();
  tx.commit();
}

}  // namespace velmora::onboarding
