// Setting records: a JSON value under a key for a user, a workspace or both. A record's scope is
// the exact pair (user id, organisation id), an absent id being stored as empty text; a query
// matches records of exactly the scope it names. Any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/store.h"

namespace velmora::settings {

struct SettingRecord {
  std::string id;
  std::string user_id;          // "" when the record is not a user's
  std::string organisation_id;  // "" when the record is not a workspace's
  std::string key;
  nlohmann::json value;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

struct SettingsFilter {
  std::string user_id;
  std::string organisation_id;
  std::optional<std::string> key;
  std::optional<std::string> key_prefix;
  int64_t limit = 100;
};

std::vector<SettingRecord> list_settings(const db::Store& store, const SettingsFilter& filter);
// Creates or replaces the record of that key and scope.
SettingRecord upsert_setting(const db::Store& store, const std::string& user_id, const std::string& organisation_id,
                             const std::string& key, const nlohmann::json& value);
// The value of one record of exactly that scope, if any.
std::optional<nlohmann::json> get_setting(const db::Store& store, const std::string& user_id,
                                          const std::string& organisation_id, const std::string& key);

// Every record of `key`, in every scope, passed through `change` and written back when the value
// changed, all in one write (start-up work such as sealing stored credentials again). Keeps the
// records' times. Returns how many changed.
int64_t rewrite_settings(const db::Store& store, const std::string& key,
                         const std::function<nlohmann::json(const nlohmann::json&)>& change);

nlohmann::json setting_to_json(const SettingRecord& record);

}  // namespace velmora::settings
