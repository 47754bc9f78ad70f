#include "agent/workspace_repo.h"

#include "db/documents_repo.h"
#include "db/json_column.h"
#include "usage/usage_repo.h"
#include "util/json_parse.h"
#include "util/time_util.h"

namespace velmora::agent {

namespace {

using nlohmann::json;

// A setting value is stored as JSON; clients sometimes store the JSON text of a value instead.
json decoded(const json& value) {
  if (!value.is_string()) return value;
  json inner = util::parse_json_or_discarded(value.get<std::string>());
  return inner.is_discarded() ? json() : inner;
}

// The workspace-scoped record of a key: the workspace's own record, else the caller's own record
// in that workspace. Another member's record is that member's private setting and never shows.
json workspace_setting(db::Connection& conn, const std::string& key, const std::string& user_id,
                       const std::string& organisation_id) {
  db::Statement st(conn,
                   "SELECT setting_value FROM settings WHERE setting_key = ? AND organisation_id = ? "
                   "AND (user_id = '' OR user_id = ?) "
                   "ORDER BY CASE WHEN user_id = '' THEN 0 ELSE 1 END, updated_at DESC LIMIT 1");
  st.bind_all(key, organisation_id, user_id);
  if (!st.step()) return nullptr;
  return decoded(db::parse_stored(st.text(0)));
}

// The user's integration list: the record of the user in this workspace, then the user's own, then
// the workspace's; the first one that holds a list.
json integration_list(db::Connection& conn, const std::string& user_id, const std::string& organisation_id) {
  db::Statement st(conn,
                   "SELECT setting_value FROM settings WHERE setting_key = 'integrations_config' AND "
                   "((user_id = ? AND organisation_id IN (?, '')) OR (user_id = '' AND organisation_id = ?)) "
                   "ORDER BY CASE WHEN user_id = ? AND organisation_id = ? THEN 0 WHEN user_id = ? THEN 1 ELSE 2 END");
  st.bind_all(user_id, organisation_id, organisation_id, user_id, organisation_id, user_id);
  while (st.step()) {
    json value = decoded(db::parse_stored(st.text(0)));
    if (value.is_array()) return value;
  }
  return json::array();
}

// Per stored-data key the row count, newest sync time and newest row, which triggers keep up to
// date as rows arrive (see the analyst's migration), so no request scans the rows to count them.
std::vector<agent::RecordStat> record_stats(db::Connection& conn, const std::string& organisation_id) {
  db::Statement st(conn,
                   "SELECT integration_id, endpoint_id, row_count, synced_at, last_at FROM data_versions "
                   "WHERE organisation_id = ? AND row_count > 0 ORDER BY last_at DESC, integration_id, endpoint_id");
  st.bind_all(organisation_id);
  std::vector<agent::RecordStat> stats;
  while (st.step()) {
    agent::RecordStat stat;
    stat.integration_id = st.text(0);
    stat.endpoint_id = st.text(1);
    stat.count = st.integer(2);
    stat.synced_at = st.text(3);
    if (stat.synced_at.empty()) stat.synced_at = iso8601(st.integer(4));
    stats.push_back(std::move(stat));
  }
  return stats;
}

std::vector<agent::StoredRecord> read_records(const db::Store& store, const std::string& organisation_id,
                                              const std::string& integration_id, const std::string& endpoint_id,
                                              int limit) {
  std::vector<agent::StoredRecord> records;
  try {
    for (const db::StoredRow& row : db::stored_rows(store, organisation_id, integration_id, endpoint_id, limit)) {
      agent::StoredRecord record;
      // raw_data is normally the JSON text of a row; a client may also have stored the object
      // itself, which SQLite hands back as its JSON text as well.
      std::string raw = row.raw_data.value_or("");
      json data = util::parse_json_or_discarded(raw);
      if (data.is_discarded() || !data.is_object()) data = json{{"value", raw}};
      record.data = std::move(data);
      record.label = row.label;
      record.record_key = row.record_key;
      records.push_back(std::move(record));
    }
  } catch (const db::DbError&) {
    records.clear();  // the reader never fails; the agent reports that nothing could be read
  }
  return records;
}

}  // namespace

agent::WorkspaceSnapshot load_workspace(const db::Store& store, const std::string& user_id,
                                        const std::string& user_name, const std::string& organisation_id) {
  agent::WorkspaceSnapshot workspace;
  workspace.organisation_id = organisation_id;
  workspace.user_name = user_name;
  if (auto organisation = db::get_document(store, db::kOrganisations, organisation_id)) {
    if (auto name = organisation->data.find("name"); name != organisation->data.end() && name->is_string()) {
      workspace.organisation_name = name->get<std::string>();
    }
  }
  {
    db::Connection conn = store.database.acquire();
    db::Transaction tx(conn, db::Transaction::Mode::kDeferred);
    workspace.context = workspace_setting(conn, "workspace_context", user_id, organisation_id);
    workspace.agent_settings = workspace_setting(conn, "agent_settings", user_id, organisation_id);
    workspace.integrations = integration_list(conn, user_id, organisation_id);
    workspace.record_stats = record_stats(conn, organisation_id);
  }
  workspace.store = &store;
  workspace.user_id = user_id;
  workspace.user_role = db::member_role(store, user_id, organisation_id).value_or("");
  usage::UsageRecord usage = usage::usage_for(store, organisation_id);
  workspace.plan = {{"plan", usage.plan},
                    {"tokensUsed", usage.tokens_used},
                    {"tokenLimit", usage.token_limit},
                    {"percentage", usage.percentage},
                    {"throttled", usage.throttled},
                    {"agentMode", usage.agent_mode}};
  workspace.read_records = [&store, organisation_id](const std::string& integration_id, const std::string& endpoint_id,
                                                     int limit) {
    return read_records(store, organisation_id, integration_id, endpoint_id, limit);
  };
  return workspace;
}

}  // namespace velmora::agent
