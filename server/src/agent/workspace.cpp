/*
 * Turns the loosely typed JSON and record counts of a workspace snapshot into the values the agent
 * works with: a flat list of data sources, an iteration limit, a tool policy and the company
 * texts. The source list is built in two passes, first from the configured integrations and then
 * from stored data that none of them claimed. The settings readers fall back to defaults when a
 * setting is absent or has an unexpected type. Nothing here changes the snapshot or reads the
 * stored records themselves.
 */
#include "agent/workspace.h"

#include "util/json_text.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace velmora::agent {

namespace {

using nlohmann::json;

// Only a real JSON boolean counts; a string such as "false" or a number gives the fallback.
bool flag_member(const json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::string upper(std::string text) {
  // The cast to unsigned char is required because passing a negative char value to toupper is
  // undefined.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Configured integrations come first, in their configured order, followed by unclaimed stored data
// in the order of record_stats. The two claim sets link the passes and keep the same records from
// being listed twice.
std::vector<DataSource> list_sources(const WorkspaceSnapshot& workspace) {
  std::map<std::pair<std::string, std::string>, const RecordStat*> by_key;
  for (const RecordStat& stat : workspace.record_stats) {
    // The map points into workspace.record_stats, which stays unchanged for the whole call. If a
    // key occurred twice, emplace would keep the first entry.
    by_key.emplace(std::make_pair(stat.integration_id, stat.endpoint_id), &stat);
  }

  std::vector<DataSource> sources;
  std::set<std::pair<std::string, std::string>> claimed;
  std::set<std::string> whole_integrations;
  const json& list = workspace.integrations;
  if (list.is_array()) {
    for (const json& entry : list) {
      if (!entry.is_object()) continue;
      std::string id = json_text(entry, "id");
      std::string name = json_text(entry, "name");
      std::string type = json_text(entry, "type");
      bool file = type == "csv" || type == "excel";
      std::string category = file ? "file" : "connected";
      bool enabled = flag_member(entry, "enabled", true);
      std::string objective = json_text(entry, "ai_objective");
      const json* endpoints = nullptr;
      // An empty endpoints list is handled like a missing one, so the integration still appears as
      // a single source.
      if (auto it = entry.find("endpoints"); it != entry.end() && it->is_array() && !it->empty()) {
        endpoints = &*it;
      }
      if (endpoints == nullptr) {
        DataSource source;
        source.id = "src:integration:" + id;
        source.name = name.empty() ? "Untitled source" : name;
        source.category = category;
        source.format = type.empty() ? "CUSTOM" : upper(type);
        // Being disabled outranks a failed sync, and a whole integration is never "pending".
        source.status = !enabled ? "disabled" : json_text(entry, "lastSyncStatus") == "error" ? "error" : "ready";
        source.integration_id = id;
        source.last_synced_at = json_text(entry, "lastSyncAt");
        source.objective = objective;
        // A file import keeps its rows under "{type}_{file name}" while the entry has no
        // endpoints, so every key of this integration belongs to it.
        for (const RecordStat& stat : workspace.record_stats) {
          if (stat.integration_id != id) continue;
          // Counts are summed over all keys of the integration: keys with 30 and 12 rows give 42,
          // and both are kept so that their records can be read later.
          source.record_count += stat.count;
          source.record_keys.emplace_back(stat.integration_id, stat.endpoint_id);
          // Only the first non-empty time is taken, which is the newest key's because record_stats
          // is ordered newest first.
          if (source.last_synced_at.empty()) source.last_synced_at = stat.synced_at;
        }
        // Marks every key with this id as taken; the claimed entry on its own would cover only the
        // empty endpoint id.
        whole_integrations.insert(id);
        claimed.emplace(id, "");
        sources.push_back(std::move(source));
        continue;
      }
      for (const json& endpoint : *endpoints) {
        if (!endpoint.is_object()) continue;
        std::string endpoint_id = json_text(endpoint, "id");
        std::string label = json_text(endpoint, "label");
        std::string data_type = json_text(endpoint, "dataType");
        DataSource source;
        source.id = "src:integration:" + id + ":" + endpoint_id;
        source.name = !label.empty() ? label : !name.empty() ? name : "Untitled source";
        source.category = category;
        source.format = !data_type.empty() ? upper(data_type) : !type.empty() ? upper(type) : "CUSTOM";
        std::string sync_status = json_text(endpoint, "lastSyncStatus");
        std::string sync_at = json_text(endpoint, "lastSyncAt");
        // The first condition that holds wins. This looks at the endpoint's own sync time, before
        // the stored records' time fills the gap below, so a "pending" endpoint can still show a
        // record count.
        source.status = !enabled                 ? "disabled"
                        : sync_status == "error" ? "error"
                        : !sync_at.empty()       ? "ready"
                                                 : "pending";
        source.integration_id = id;
        source.endpoint_id = endpoint_id;
        source.objective = objective;
        auto key = std::make_pair(id, endpoint_id);
        // An endpoint without stored records keeps a count of 0 and no record keys, so there is
        // nothing to read for it.
        if (auto it = by_key.find(key); it != by_key.end()) {
          source.record_count = it->second->count;
          source.record_keys.push_back(key);
          if (sync_at.empty()) sync_at = it->second->synced_at;
        }
        source.last_synced_at = sync_at;
        claimed.insert(key);
        sources.push_back(std::move(source));
      }
    }
  }

  // Records whose integration entry is gone (or never existed) still are data the agent can use.
  for (const RecordStat& stat : workspace.record_stats) {
    if (stat.integration_id.empty()) continue;
    if (whole_integrations.count(stat.integration_id) != 0) continue;
    // Endpoint sources claim single keys, so a leftover key of the same integration, such as one
    // from a removed endpoint, still becomes a dataset.
    if (claimed.count({stat.integration_id, stat.endpoint_id}) != 0) continue;
    DataSource source;
    std::string key = stat.integration_id + "::" + stat.endpoint_id;
    source.id = "src:dataset:" + key;
    source.name = stat.endpoint_id.empty() ? stat.integration_id : stat.endpoint_id;
    source.category = "dataset";
    source.format = "DATASET";
    source.status = "ready";
    source.record_count = stat.count;
    source.integration_id = stat.integration_id;
    source.endpoint_id = stat.endpoint_id;
    source.last_synced_at = stat.synced_at;
    source.record_keys.emplace_back(stat.integration_id, stat.endpoint_id);
    // Claiming the key here too keeps a repeated statistic from producing a second dataset.
    claimed.emplace(stat.integration_id, stat.endpoint_id);
    sources.push_back(std::move(source));
  }
  return sources;
}

int max_iterations(const json& agent_settings) {
  constexpr int kDefault = 6;
  if (!agent_settings.is_object()) return kDefault;
  auto it = agent_settings.find("maxIterations");
  if (it == agent_settings.end()) return kDefault;
  double value = 0;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    try {
      // stod reads a leading number, so "8 steps" gives 8. Text without one, or a number too large
      // for a double, throws and ends in the default.
      value = std::stod(it->get<std::string>());
    } catch (const std::exception&) {
      return kDefault;
    }
  } else {
    return kDefault;
  }
  // Written as a negation so that NaN, for which every comparison is false, also gives 1. Both
  // bounds are applied before the cast, since converting a double outside the int range is
  // undefined; 0.5 gives 1, 7.9 gives 7 and 20 gives 12.
  if (!(value >= 1)) return 1;
  if (value > 12) return 12;
  return static_cast<int>(value);
}

bool ToolPolicy::allows(const std::string& tool) const {
  // Names must match exactly, including case.
  return allow_all || std::find(allowed.begin(), allowed.end(), tool) != allowed.end();
}

// A missing setting or one of another type allows every tool, whereas an empty list or object
// allows none, because allow_all is switched off as soon as the container is recognised.
ToolPolicy tool_policy(const json& agent_settings) {
  ToolPolicy policy;
  if (!agent_settings.is_object()) return policy;
  auto it = agent_settings.find("tools");
  if (it == agent_settings.end()) return policy;
  // Either a list of tool names, or an object from tool name to an on/off flag.
  if (it->is_array()) {
    policy.allow_all = false;
    for (const json& name : *it) {
      if (name.is_string()) policy.allowed.push_back(name.get<std::string>());
    }
  } else if (it->is_object()) {
    policy.allow_all = false;
    for (const auto& [name, on] : it->items()) {
      // Only an explicit false switches a tool off: {"a": false, "b": 1} allows b and leaves out
      // a.
      if (!on.is_boolean() || on.get<bool>()) policy.allowed.push_back(name);
    }
  }
  return policy;
}

// The name in the business context takes precedence; the organisation's own name is used when that
// one is empty.
std::string company_name(const WorkspaceSnapshot& workspace) {
  std::string name = json_text(workspace.context, "companyName");
  return name.empty() ? workspace.organisation_name : name;
}

std::string company_description(const WorkspaceSnapshot& workspace) {
  return json_text(workspace.context, "description");
}

}  // namespace velmora::agent
