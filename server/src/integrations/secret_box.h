// Credentials at rest: the secret fields of stored integration entries (clientSecret, apiKey,
// password) are sealed by the server's one sealer (util/sealer.h). The settings room seals the
// list on the way in and opens it on the way out to the caller, who is always the list's user or
// a member of its workspace; the sync jobs open it before use. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/sealer.h"

namespace velmora::integrations {

using nlohmann::json;

inline constexpr const char* kIntegrationsKey = "integrations_config";

// The "enc:v1:" form of older versions: base64url of nonce, cipher text and tag under the
// older key file `integrations.key`; `older` is a sealer with that key.
inline constexpr const char* kOlderKeyFile = "integrations.key";
// A stored integrations_config value with every secret field of the older form opened by `older`
// and sealed again by `sealer`; a field that does not open stays as stored.
json resealed_setting(const crypto::Sealer& older, const crypto::Sealer& sealer, const json& value);

// The secret fields of every entry sealed (already sealed ones kept as they are).
json seal_list(const crypto::Sealer& sealer, json list);
// The secret fields opened; a field sealed under another key stays as stored, so writing the
// list back loses nothing.
json open_list(const crypto::Sealer& sealer, json list);

// For the settings room: the stored form of a setting value (sealed for integrations_config, the
// value unchanged for every other key) and the form shown to the caller. A value stored as the
// JSON text of a list stays text.
json sealed_setting(const crypto::Sealer& sealer, const std::string& key, const json& value);
json opened_setting(const crypto::Sealer& sealer, const std::string& key, const json& value);
// The form shown to a workspace member who may not see the workspace's credentials: every
// non-empty secret field reads kMaskedSecret.
json masked_setting(const std::string& key, const json& value);
inline constexpr const char* kMaskedSecret = "••••••••";

}  // namespace velmora::integrations
