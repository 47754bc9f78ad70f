// A workspace's insights. A record keeps the fields the client reads (title, severity, status,
// detection times, …) as one JSON object; an insight sent again with the same fingerprint
// updates its record as a re-detection. Any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/store.h"
#include "velmora/result.h"

namespace velmora::insights {

// Adds or re-detects each insight; every one needs a non-empty `title`. All or nothing.
Result<std::vector<std::string>> add_insights(const db::Store& store, const std::string& organisation_id,
                                              const std::vector<nlohmann::json>& insights);
// Newest detection first.
std::vector<nlohmann::json> list_insights(const db::Store& store, const std::string& organisation_id, int64_t limit);

// --- feed generation and the insight actions ---------------------------------------------------

struct IntegrationRow {
  std::string id;
  nlohmann::json data;  // the stored document (integration_id, raw_data, label, synced_at, ...)
  int64_t updated_at = 0;
};
// The workspace's integration records, oldest first.
std::vector<IntegrationRow> integration_rows(const db::Store& store, const std::string& organisation_id);
// Whether the workspace has an insight for this finding already, whatever its status.
bool has_fingerprint(const db::Store& store, const std::string& organisation_id, const std::string& fingerprint);

struct InsightRef {
  std::string id;
  std::string organisation_id;
  nlohmann::json data;
};
std::optional<InsightRef> find_insight(const db::Store& store, const std::string& id);
// Replaces the status; false when the insight is gone.
bool set_insight_status(const db::Store& store, const std::string& id, const std::string& status);
// An empty conversation of the user, named after the insight, for the investigation to start in.
std::string create_investigation(const db::Store& store, const std::string& user_id, const std::string& organisation_id,
                                 const std::string& name);
// Workspaces that have members and have not switched the daily feed off (`ai_feed_enabled`).
std::vector<std::string> daily_feed_workspaces(const db::Store& store);

}  // namespace velmora::insights
