/*
 * Stores insights as rows whose `data` column holds the client's JSON, with id, workspace,
 * fingerprint and times in columns of their own. Writes run in one transaction that merges into
 * the row with the same fingerprint or inserts a new one; the listing rebuilds the `$` members
 * from the columns. The remaining functions serve lookups, the status change, the investigation's
 * conversation row and the choice of workspaces for the daily run. They share no state beyond the
 * store.
 */
#include "insights/insights_repo.h"

#include "db/documents_repo.h"
#include "db/json_column.h"
#include "util/crypto.h"
#include "util/json_text.h"
#include "util/time_util.h"

namespace velmora::insights {
namespace {

using nlohmann::json;

// Fields are stored as sent, except the system members the server owns.
json stored_fields(const json& insight) {
  json data = json::object();
  for (auto it = insight.begin(); it != insight.end(); ++it)
    if (it.key().empty() || it.key()[0] != '$') data[it.key()] = it.value();
  // Only an object is turned into its JSON text; a string or an array stays as it was sent.
  if (data.contains("evidence_json") && data["evidence_json"].is_object())
    data["evidence_json"] = data["evidence_json"].dump();
  return data;
}

}  // namespace

Result<std::vector<std::string>> add_insights(const db::Store& store, const std::string& organisation_id,
                                              const std::vector<json>& insights) {
  // The whole batch is checked before a connection is taken, so a bad third insight (reported as
  // "insight 2") also keeps the first two from being written.
  for (size_t i = 0; i < insights.size(); ++i) {
    if (!insights[i].is_object()) return Error{"insight " + std::to_string(i) + " is not a JSON object"};
    if (json_text(insights[i], "title").empty()) return Error{"insight " + std::to_string(i) + " has no title"};
  }
  int64_t now = store.now();
  std::string now_text = iso8601_z(now);
  std::vector<std::string> ids;
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  for (const json& insight : insights) {
    json data = stored_fields(insight);
    std::string fingerprint = json_text(data, "fingerprint");
    std::string detected_text = json_text(data, "last_detected_at");
    // A missing or unreadable time becomes now. The dereference below relies on this: by then the
    // text has either parsed already or come from `iso8601_z`.
    if (detected_text.empty() || !parse_iso8601(detected_text)) detected_text = now_text;
    int64_t detected = *parse_iso8601(detected_text);
    data["last_detected_at"] = detected_text;

    std::optional<std::pair<std::string, json>> existing;
    // The lookup runs on the transaction's own connection, so a fingerprint repeated within one
    // batch merges into the row just inserted and its id is returned twice. Without a fingerprint
    // nothing is looked up, and sending the insight again adds another row.
    if (!fingerprint.empty()) {
      db::Statement find(conn, "SELECT id, data FROM insights WHERE organisation_id = ? AND fingerprint = ?");
      find.bind_all(organisation_id, fingerprint);
      if (find.step()) existing.emplace(find.text(0), db::parse_stored(find.text(1), json::object()));
    }
    if (existing) {
      // Sent fields win and unsent ones stay: a dismissed insight detected again without a
      // `status` remains dismissed.
      json merged = existing->second;
      for (auto it = data.begin(); it != data.end(); ++it) merged[it.key()] = it.value();
      if (existing->second.contains("first_detected_at"))
        merged["first_detected_at"] = existing->second["first_detected_at"];
      // A stored count of 3 becomes 4, and a record without one becomes 2; a count in the sent
      // insight is taken as it is.
      if (!data.contains("occurrence_count"))
        merged["occurrence_count"] = existing->second.value("occurrence_count", 1) + 1;
      db::Statement up(conn, "UPDATE insights SET data = ?, updated_at = ?, detected_at = ? WHERE id = ?");
      up.bind_all(merged.dump(), now, detected, existing->first).run();
      ids.push_back(existing->first);
      continue;
    }
    if (!data.contains("status")) data["status"] = "new";
    if (!data.contains("first_detected_at")) data["first_detected_at"] = detected_text;
    if (!data.contains("occurrence_count")) data["occurrence_count"] = 1;
    std::string id = crypto::unique_id();
    db::Statement ins(
        conn,
        "INSERT INTO insights(id, organisation_id, fingerprint, data, created_at, updated_at, detected_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    ins.bind_all(id, organisation_id, fingerprint.empty() ? std::optional<std::string>() : fingerprint, data.dump(),
                 now, now, detected)
        .run();
    ids.push_back(id);
  }
  tx.commit();
  return ids;
}

std::vector<json> list_insights(const db::Store& store, const std::string& organisation_id, int64_t limit) {
  db::Connection conn = store.database.acquire();
  // Creation time and id break ties, so the order and the cut at the limit stay the same between
  // calls.
  db::Statement st(conn,
                   "SELECT id, data, created_at, updated_at FROM insights WHERE organisation_id = ? "
                   "ORDER BY detected_at DESC, created_at DESC, id DESC LIMIT ?");
  st.bind_all(organisation_id, limit);
  std::vector<json> out;
  while (st.step()) {
    json j = db::parse_stored(st.text(1), json::object());
    // Set after parsing, so the columns win over members of the same name inside the stored JSON.
    j["$id"] = st.text(0);
    j["$createdAt"] = iso8601(st.integer(2));
    j["$updatedAt"] = iso8601(st.integer(3));
    j["organisation_id"] = organisation_id;
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<IntegrationRow> integration_rows(const db::Store& store, const std::string& organisation_id) {
  std::vector<IntegrationRow> out;
  for (db::Document& row : db::workspace_stored_rows(store, organisation_id, 50000))
    out.push_back({std::move(row.id), std::move(row.data), row.updated_at});
  return out;
}

bool has_fingerprint(const db::Store& store, const std::string& organisation_id, const std::string& fingerprint) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT 1 FROM insights WHERE organisation_id = ? AND fingerprint = ?");
  st.bind_all(organisation_id, fingerprint);
  return st.step();
}

// Searches by id across workspaces; the caller has to check membership against the returned
// `organisation_id`.
std::optional<InsightRef> find_insight(const db::Store& store, const std::string& id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT organisation_id, data FROM insights WHERE id = ?");
  st.bind_all(id);
  if (!st.step()) return std::nullopt;
  return InsightRef{id, st.text(0), db::parse_stored(st.text(1), json::object())};
}

bool set_insight_status(const db::Store& store, const std::string& id, const std::string& status) {
  db::Connection conn = store.database.acquire();
  // Changing the one member inside the statement leaves the other fields as they are at that
  // moment, with no stale copy written back. `detected_at` is untouched, so the insight keeps its
  // place in the list.
  db::Statement st(conn, "UPDATE insights SET data = json_set(data, '$.status', ?), updated_at = ? WHERE id = ?");
  st.bind_all(status, store.now(), id).run();
  return conn.changes() > 0;
}

// Inserts the conversation's row alone; the prompt is not stored here but returned by the
// investigate route.
std::string create_investigation(const db::Store& store, const std::string& user_id, const std::string& organisation_id,
                                 const std::string& name) {
  std::string id = crypto::unique_id();
  int64_t now = store.now();
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "INSERT INTO conversations(id, user_id, organisation_id, name, source, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, 'velmora-agent', ?, ?)");
  st.bind_all(id, user_id, organisation_id, name, now, now).run();
  return id;
}

std::vector<std::string> daily_feed_workspaces(const db::Store& store) {
  std::vector<std::string> out;
  db::Connection conn = store.database.acquire();
  // Only a stored 'false' drops a workspace; having no such row, or another value in it, keeps the
  // workspace in the list.
  db::Statement off(conn,
                    "SELECT 1 FROM settings WHERE organisation_id = ? AND user_id = '' "
                    "AND setting_key = 'ai_feed_enabled' AND setting_value = 'false'");
  for (std::string& organisation_id : db::member_workspaces(store)) {
    // One prepared statement serves all the workspaces, so it is reset before each new binding.
    off.reset();
    off.bind_all(organisation_id);
    if (!off.step()) out.push_back(std::move(organisation_id));
  }
  return out;
}

}  // namespace velmora::insights
