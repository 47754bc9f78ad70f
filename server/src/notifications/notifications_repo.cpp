/*
 * Keeps the stored state behind notifications: preferences, the mark up to which insights have
 * been queued, and the delivery log. queue_deliveries adds pending rows and moves the mark,
 * due_deliveries lists those whose time has come, and mark_delivered or mark_failed then closes or
 * postpones each one; record_sent and was_sent serve the digest over the same rows. The log holds
 * one row per user, insight and channel, which the conflict target in record_sent depends on.
 * Connections are acquired per call, so no transaction spans two calls.
 */
#include "notifications/notifications_repo.h"

#include "db/documents_repo.h"
#include "db/json_column.h"
#include "util/crypto.h"

namespace velmora::notifications {

using nlohmann::json;

// The ORDER BY term is 0 for the workspace's own row and 1 for the row with an empty organisation,
// so the workspace's settings win and the other is the fallback. With neither, the null returned
// makes preferences_of use its defaults.
json notification_preferences(const db::Store& store, const std::string& user_id, const std::string& organisation_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "SELECT setting_value FROM settings WHERE user_id = ? AND setting_key = 'notification_preferences' "
                   "AND organisation_id IN (?, '') ORDER BY organisation_id = '' LIMIT 1");
  st.bind_all(user_id, organisation_id);
  if (!st.step()) return nullptr;
  return db::parse_stored(st.text(0), json());
}

// Runs one preferences query per member on top of the member lookup, so the cost grows with the
// size of the workspace.
std::vector<Recipient> workspace_recipients(const db::Store& store, const std::string& organisation_id) {
  std::vector<Recipient> out;
  for (const db::MemberAccount& member : db::member_accounts(store, organisation_id))
    out.push_back({member.user_id, member.email, nullptr});
  for (Recipient& r : out) r.preferences = notification_preferences(store, r.user_id, organisation_id);
  return out;
}

// No value differs from 0: without a mark, deliver_once skips the insights that already exist,
// while a mark of 0 would queue them from the first.
std::optional<int64_t> delivery_mark(const db::Store& store) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT value FROM notification_state WHERE name = 'insight_mark'");
  if (!st.step()) return std::nullopt;
  return st.integer(0);
}

int64_t newest_insight_seq(const db::Store& store) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT COALESCE(MAX(rowid), 0) FROM insights");
  // An aggregate without GROUP BY yields exactly one row even on an empty table, so the result of
  // step needs no check; COALESCE turns the missing maximum into 0.
  st.step();
  return st.integer(0);
}

std::vector<NewInsight> insights_after(const db::Store& store, int64_t seq, int64_t limit) {
  db::Connection conn = store.database.acquire();
  // Ascending order is essential: deliver_once stores the last row's seq as the new mark, and
  // under the limit another order would skip insights for good.
  db::Statement st(conn,
                   "SELECT rowid, id, organisation_id, data FROM insights WHERE rowid > ? ORDER BY rowid LIMIT ?");
  st.bind_all(seq, limit);
  std::vector<NewInsight> out;
  while (st.step())
    out.push_back({st.integer(0), st.text(1), st.text(2), db::parse_stored(st.text(3), json::object())});
  return out;
}

// Rows and mark are committed together. Apart, a crash between them could lose alerts, if the mark
// went first, or repeat the work, if the rows did. The id and attempts of the given deliveries are
// not used; each row gets a fresh id.
void queue_deliveries(const db::Store& store, const std::vector<Delivery>& deliveries, int64_t mark) {
  int64_t now = store.now();
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  for (const Delivery& d : deliveries) {
    // IGNORE leaves an existing row for the same user, insight and channel untouched, for example
    // one the digest has already recorded as sent. The next attempt is set to now, so a new row is
    // due at once.
    db::Statement ins(
        conn,
        "INSERT OR IGNORE INTO notification_deliveries(id, user_id, organisation_id, insight_id, channel, "
        "kind, status, next_attempt_at, created_at) VALUES (?, ?, ?, ?, ?, 'alert', 'pending', ?, ?)");
    ins.bind_all(crypto::unique_id(), d.user_id, d.organisation_id, d.insight_id, d.channel, now, now).run();
  }
  // The first call inserts the mark and later ones overwrite it without comparing, so a lower
  // value would move it back and have insights read again.
  db::Statement up(conn,
                   "INSERT INTO notification_state(name, value) VALUES ('insight_mark', ?) "
                   "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  up.bind_all(mark).run();
  tx.commit();
}

// Reading does not claim the rows: they stay pending until marked. The longest overdue come first,
// so a backlog beyond the limit is worked off in order.
std::vector<Delivery> due_deliveries(const db::Store& store, int64_t now, int64_t limit) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "SELECT id, user_id, organisation_id, insight_id, channel, attempts FROM notification_deliveries "
                   "WHERE status = 'pending' AND next_attempt_at <= ? ORDER BY next_attempt_at, created_at LIMIT ?");
  st.bind_all(now, limit);
  std::vector<Delivery> out;
  while (st.step()) out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.integer(5)});
  return out;
}

// The final try is counted too: success after two failures leaves attempts at 3. deliver_once also
// closes a row this way when its insight is gone, so 'sent' does not prove that a message went
// out.
void mark_delivered(const db::Store& store, const std::string& delivery_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "UPDATE notification_deliveries SET status = 'sent', sent_at = ?, attempts = attempts + 1, "
                   "last_error = '' WHERE id = ?");
  st.bind_all(store.now(), delivery_id).run();
}

// The row stays pending and only its next time moves. The status test protects a row that a digest
// marked sent while this attempt was failing.
void mark_failed(const db::Store& store, const std::string& delivery_id, const std::string& error,
                 int64_t next_attempt_at) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "UPDATE notification_deliveries SET attempts = attempts + 1, last_error = ?, next_attempt_at = ? "
                   "WHERE id = ? AND status = 'pending'");
  st.bind_all(error, next_attempt_at, delivery_id).run();
}

// On a conflict the existing row keeps its id, kind and attempts: a pending alert covered by a
// digest becomes sent but still reads 'alert'.
void record_sent(const db::Store& store, const std::string& user_id, const std::string& organisation_id,
                 const std::string& insight_id, const std::string& channel, const std::string& kind) {
  int64_t now = store.now();
  db::Connection conn = store.database.acquire();
  db::Statement st(
      conn,
      "INSERT INTO notification_deliveries(id, user_id, organisation_id, insight_id, channel, kind, status, "
      "attempts, next_attempt_at, created_at, sent_at) VALUES (?, ?, ?, ?, ?, ?, 'sent', 1, ?, ?, ?) "
      "ON CONFLICT(user_id, insight_id, channel) DO UPDATE SET status = 'sent', sent_at = excluded.sent_at, "
      "last_error = ''");
  st.bind_all(crypto::unique_id(), user_id, organisation_id, insight_id, channel, kind, now, now, now).run();
}

// A row still pending does not count, so a digest includes insights whose alert is waiting for a
// retry.
bool was_sent(const db::Store& store, const std::string& user_id, const std::string& insight_id,
              const std::string& channel) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "SELECT 1 FROM notification_deliveries WHERE user_id = ? AND insight_id = ? AND channel = ? "
                   "AND status = 'sent'");
  st.bind_all(user_id, insight_id, channel);
  return st.step();
}

std::optional<json> insight_data(const db::Store& store, const std::string& insight_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT data FROM insights WHERE id = ?");
  st.bind_all(insight_id);
  if (!st.step()) return std::nullopt;
  json data = db::parse_stored(st.text(0), json::object());
  // The id lives in its own column, so it is added here and replaces a "$id" the stored data may
  // carry.
  data["$id"] = insight_id;
  return data;
}

// since is inclusive. Only the newest 200 are returned, and send_digest filters by status and
// severity afterwards, so on a busier day older insights can be left out. The id breaks ties to
// keep the order stable.
std::vector<json> insights_detected_since(const db::Store& store, const std::string& organisation_id, int64_t since) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "SELECT id, data FROM insights WHERE organisation_id = ? AND detected_at >= ? "
                   "ORDER BY detected_at DESC, id LIMIT 200");
  st.bind_all(organisation_id, since);
  std::vector<json> out;
  while (st.step()) {
    json data = db::parse_stored(st.text(1), json::object());
    // send_digest reads this key as a string to check and record each insight, so it must be
    // present on every row.
    data["$id"] = st.text(0);
    out.push_back(std::move(data));
  }
  return out;
}

}  // namespace velmora::notifications
