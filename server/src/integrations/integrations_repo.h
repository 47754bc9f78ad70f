// Everything the integrations room keeps: the caller's integration list as stored in the settings
// (read only here; the settings room writes it), the fetched records as integration_data
// documents of the workspace (one per record key, so a second fetch updates), and the audit
// entries of /agent/audit. Values are always bound, never pasted into SQL. Any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/store.h"
#include "integrations/connector.h"

namespace velmora::integrations {

using nlohmann::json;

// The stored list the caller works with: the record of the user in this workspace, then the
// user's own, then the workspace's; the first that holds a list (secrets still sealed). Nothing
// when there is none.
std::optional<json> stored_integration_list(const db::Store& store, const std::string& user_id,
                                            const std::string& organisation_id);

struct RecordBatch {
  std::string organisation_id;
  std::string user_id;
  std::string integration_id;
  std::string endpoint_id;
  std::string source_type;
  std::string data_type;
  std::string label;
  std::string synced_at;  // ISO 8601
};

// Creates or updates one integration_data document per record key; returns how many were
// written (records sharing a key count once).
int64_t store_integration_records(const db::Store& store, const RecordBatch& batch,
                                  const std::vector<integrations::StoredRecord>& records);

struct StoredIntegrationRecord {
  std::string endpoint_id;
  std::string record_key;
  std::string label;
  json record;
};

// The stored records of one integration in the workspace, oldest first, at most `limit`.
std::vector<StoredIntegrationRecord> integration_records(const db::Store& store, const std::string& organisation_id,
                                                         const std::string& integration_id, int64_t limit);

// The caller's knowledge dataset id (their llm_user_settings record), provisioned when missing.
std::string knowledge_dataset_of(const db::Store& store, const std::string& user_id);

struct AuditEntry {
  std::string id;
  std::string organisation_id;
  std::string user_id;
  std::string action;
  std::string resource;
  std::string summary;
  std::string status;
  int64_t occurred_at = 0;
};

AuditEntry add_audit_entry(const db::Store& store, AuditEntry entry);
// Newest first: the workspace's entries, or the user's own when there is no workspace.
std::vector<AuditEntry> audit_entries(const db::Store& store, const std::string& organisation_id,
                                      const std::string& user_id, int64_t limit);
json audit_json(const AuditEntry& entry);

}  // namespace velmora::integrations
