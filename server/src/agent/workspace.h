// What the agent knows about one workspace while it answers: the integration list, the record
// counts of the stored data, the business context and the agent defaults, plus a reader for the
// stored records themselves. Built by the chat routes from the database (or by tests from memory);
// the agent only reads it, on the thread that runs the request.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "data/typed_tables.h"
#include "db/store.h"

namespace velmora::agent {

// Stored records of one "{integration id}::{endpoint id}" key.
struct RecordStat {
  std::string integration_id;
  std::string endpoint_id;
  int64_t count = 0;
  std::string synced_at;  // newest record's sync time (ISO 8601), or its creation time
};

// One stored record: its decoded raw data plus the bookkeeping members that tell rows from the
// summary an import writes for a truncated file.
struct StoredRecord {
  nlohmann::json data;  // object; a raw_data text that was not JSON becomes {"value": text}
  std::string label;
  std::string record_key;
};

// Reads at most `limit` stored records of one source, oldest first. Never throws; a failed read
// gives an empty list.
using RecordReader = std::function<std::vector<StoredRecord>(const std::string& integration_id,
                                                             const std::string& endpoint_id, int limit)>;

struct WorkspaceSnapshot {
  std::string organisation_id;
  std::string organisation_name;
  std::string user_name;
  nlohmann::json context;                                 // workspace_context value, or null
  nlohmann::json agent_settings;                          // agent_settings value, or null
  nlohmann::json integrations = nlohmann::json::array();  // integrations_config list
  std::vector<RecordStat> record_stats;                   // newest key first
  RecordReader read_records;                              // may be empty: no record can be read
  // The database, for the analyst's typed tables, knowledge search, reports and invitations;
  // null for snapshots built in memory, which the agent answers from the records alone.
  const db::Store* store = nullptr;
  // The operator's notification channels, for invitation e-mails; null: the server sends none.
  const NotificationConfig* notifications = nullptr;
  std::string user_id;
  std::string user_role;  // the caller's role in the workspace: "owner", "admin", "member" …
  nlohmann::json plan;    // {plan, tokensUsed, tokenLimit, percentage, throttled, agentMode}, or null
  // Tables of the files attached to this conversation to analyse here only (data/attached_tables.h).
  std::vector<data::TypedTable> attached_tables;
};

// A data source as the workspace shows it: one per integration endpoint (or per integration
// without endpoints), then one per stored-data key that no integration entry claims.
struct DataSource {
  std::string id;
  std::string name;
  std::string category;  // "file", "connected", "dataset"
  std::string format;    // upper case: CSV, EXCEL, ORDERS, DATASET …
  std::string status;    // "ready", "pending", "error", "disabled"
  int64_t record_count = 0;
  std::string integration_id;
  std::string endpoint_id;  // empty when the source is a whole integration
  std::string last_synced_at;
  std::string objective;  // the integration's ai_objective, when set
  // Keys whose records belong to this source; a file integration owns every key of its id.
  std::vector<std::pair<std::string, std::string>> record_keys;
};

std::vector<DataSource> list_sources(const WorkspaceSnapshot& workspace);

// maxIterations from agent_settings, clamped to 1..12; 6 when unset or unreadable.
int max_iterations(const nlohmann::json& agent_settings);

// The tools agent_settings allows; empty optional-like result (allow_all true) when it names none.
struct ToolPolicy {
  bool allow_all = true;
  std::vector<std::string> allowed;
  bool allows(const std::string& tool) const;
};
ToolPolicy tool_policy(const nlohmann::json& agent_settings);

// Text of the workspace context setting, its company name or "".
std::string company_name(const WorkspaceSnapshot& workspace);
std::string company_description(const WorkspaceSnapshot& workspace);

}  // namespace velmora::agent
