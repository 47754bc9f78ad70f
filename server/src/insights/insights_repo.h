// A workspace's insights. A record keeps the fields the client reads (title, severity, status,
// detection times, …) as one JSON object; an insight sent again with the same fingerprint
// updates its record as a re-detection. Any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/store.h"
#include "util/result.h"

namespace velmora::repo {

// Adds or re-detects each insight; every one needs a non-empty `title`. All or nothing.
Result<std::vector<std::string>> add_insights(const db::Store& store, const std::string& organisation_id,
                                              const std::vector<nlohmann::json>& insights);
// Newest detection first.
std::vector<nlohmann::json> list_insights(const db::Store& store, const std::string& organisation_id, int64_t limit);

}  // namespace velmora::repo
