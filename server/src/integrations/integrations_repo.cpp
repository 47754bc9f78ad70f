/*
 * Reads and writes go through the store's database, with connections acquired for reads and the
 * write callback used for changes. Fetched records are saved with their JSON dumped to text under
 * raw_data, and integration_records parses that text again when the knowledge sync asks for it.
 * Stored text that does not parse is skipped or turned into null instead of throwing. Audit
 * entries get their id and time here, just before the insert.
 */
#include "integrations/integrations_repo.h"

#include <map>

#include "db/documents_repo.h"
#include "db/json_column.h"
#include "knowledge/knowledge_repo.h"
#include "util/crypto.h"
#include "util/time_util.h"

namespace velmora::integrations {

// The ORDER BY ranks the candidates 0, 1, 2, and the loop takes the first usable one. For user u1
// in workspace w1 the order is (u1, w1), (u1, ''), ('', w1). With an empty organisation id the "?
// <> ''" test switches the shared branch off, so a row with neither user nor workspace cannot
// match.
std::optional<json> stored_integration_list(const db::Store& store, const std::string& user_id,
                                            const std::string& organisation_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(
      conn,
      "SELECT setting_value FROM settings WHERE setting_key = 'integrations_config' AND "
      "((user_id = ? AND organisation_id IN (?, '')) OR (user_id = '' AND organisation_id = ? AND ? <> '')) "
      "ORDER BY CASE WHEN user_id = ? AND organisation_id = ? THEN 0 WHEN user_id = ? THEN 1 ELSE 2 END");
  // One bind per question mark, in the order of the SQL text: two for the user's rows, two for the
  // shared row, three for the ranking. Changing the query means changing this list with it.
  st.bind_all(user_id, organisation_id, organisation_id, organisation_id, user_id, organisation_id, user_id);
  while (st.step()) {
    json value = db::parse_stored(st.text(0));
    // The list may have been saved as a JSON string holding JSON, so it is unwrapped once. A
    // failed parse gives a discarded value, which is not an array, and the loop moves on to the
    // next row.
    if (value.is_string()) value = json::parse(value.get<std::string>(), nullptr, false);
    if (value.is_array()) return value;
  }
  return std::nullopt;
}

int64_t store_integration_records(const db::Store& store, const RecordBatch& b,
                                  const std::vector<integrations::StoredRecord>& records) {
  int64_t written = 0;
  store.database.write([&](db::Connection& conn) {
    // record key -> document id
    std::map<std::string, std::string> existing =
        db::stored_record_ids(conn, b.organisation_id, b.integration_id, b.endpoint_id);
    int64_t now = store.now();
    for (const auto& r : records) {
      json data = {{"integration_id", b.integration_id},
                   {"endpoint_id", b.endpoint_id},
                   {"source_type", b.source_type},
                   {"data_type", b.data_type},
                   {"organisation_id", b.organisation_id},
                   {"raw_data", r.record.dump()},
                   {"record_key", r.key},
                   {"label", b.label},
                   {"synced_at", b.synced_at}};
      auto it = existing.find(r.key);
      if (it != existing.end()) {
        if (db::replace_document_data(conn, now, db::kIntegrationData, it->second, data)) ++written;
        continue;
      }
      std::string id = crypto::unique_id();
      if (db::insert_document(conn, now, db::kIntegrationData, id, data, b.user_id)) {
        // Remembering the new id makes a later record with the same key in this batch update this
        // document instead of inserting a second one.
        existing.emplace(r.key, id);
        ++written;
      }
    }
  });
  return written;
}

std::vector<StoredIntegrationRecord> integration_records(const db::Store& store, const std::string& organisation_id,
                                                         const std::string& integration_id, int64_t limit) {
  std::vector<StoredIntegrationRecord> out;
  for (const db::StoredRow& row : db::integration_stored_rows(store, organisation_id, integration_id, limit)) {
    StoredIntegrationRecord r{row.endpoint_id, row.record_key, row.label,
                              json::parse(row.raw_data.value_or("null"), nullptr, false)};
    if (r.record.is_string()) r.record = json::parse(r.record.get<std::string>(), nullptr, false);
    // Unreadable text becomes null, which sync_to_knowledge recognises and counts as failed.
    if (r.record.is_discarded()) r.record = nullptr;
    out.push_back(std::move(r));
  }
  return out;
}

std::string knowledge_dataset_of(const db::Store& store, const std::string& user_id) {
  db::ListQuery q;
  q.equal.push_back({"userId", {user_id}});
  q.limit = 1;
  auto found = db::list_documents(store, db::kLlmUserSettings, q, db::ReadRule{});
  if (!found.documents.empty()) {
    const json& data = found.documents.front().data;
    for (const char* field : {"datasetId", "dataset_id"})
      if (data.contains(field) && data[field].is_string() && !data[field].get<std::string>().empty())
        return data[field].get<std::string>();
  }
  knowledge::KnowledgeRequest request;
  request.user_id = user_id;
  // The name is passed only when the user has no settings record at all; a record without a usable
  // dataset id is provisioned without one.
  if (found.documents.empty()) request.name = "Knowledge";
  db::Document d = knowledge::provision_knowledge(store, request);
  return d.data.value("datasetId", "");
}

// Takes the entry by value and overwrites its id and time, so whatever the caller put there is
// ignored. The returned copy carries the stored values.
AuditEntry add_audit_entry(const db::Store& store, AuditEntry e) {
  e.id = crypto::unique_id();
  e.occurred_at = store.now();
  store.database.write([&](db::Connection& conn) {
    db::Statement st(
        conn,
        "INSERT INTO audit_entries(id, organisation_id, user_id, action, resource, summary, status, occurred_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind_all(e.id, e.organisation_id, e.user_id, e.action, e.resource, e.summary, e.status, e.occurred_at).run();
  });
  return e;
}

std::vector<AuditEntry> audit_entries(const db::Store& store, const std::string& organisation_id,
                                      const std::string& user_id, int64_t limit) {
  db::Connection conn = store.database.acquire();
  db::Statement st(
      conn,
      "SELECT id, organisation_id, user_id, action, resource, summary, status, occurred_at FROM audit_entries "
      "WHERE (? <> '' AND organisation_id = ?) OR (? = '' AND organisation_id = '' AND user_id = ?) "
      "ORDER BY occurred_at DESC, rowid DESC LIMIT ?");
  // The organisation id is bound three times because it both chooses the branch and filters it.
  // The rowid in the ordering settles entries that share a millisecond.
  st.bind_all(organisation_id, organisation_id, organisation_id, user_id, limit);
  std::vector<AuditEntry> out;
  while (st.step())
    out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6), st.integer(7)});
  return out;
}

json audit_json(const AuditEntry& e) {
  std::string when = iso8601(e.occurred_at);
  return {{"id", e.id},         {"action", e.action},   {"resource", e.resource}, {"summary", e.summary},
          {"status", e.status}, {"user_id", e.user_id}, {"occurred_at", when},    {"createdAt", when}};
}

}  // namespace velmora::integrations
