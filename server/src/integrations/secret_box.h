// Credentials at rest: the secret fields of stored integration entries (clientSecret, apiKey,
// password) are sealed with AES-256-GCM under a key kept in the data directory
// (integrations.key, mode 0600, made on first use). Sealed texts read "enc:v1:" and base64url of
// nonce, cipher text and tag. The settings room seals the list on the way in and opens it on the
// way out to the caller, who is always the list's user or a member of its workspace; the sync
// jobs open it before use. Thread-safe: a box is immutable once opened.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora::integrations {

using nlohmann::json;

inline constexpr const char* kIntegrationsKey = "integrations_config";

class SecretBox {
 public:
  // Reads the key file, creating it (32 random bytes, mode 0600) when it does not exist.
  static Result<SecretBox> open(const std::string& key_path);
  // The box of a data directory, opened once per process and directory.
  static const SecretBox& for_data_dir(const std::string& data_dir);

  std::string seal(std::string_view plain) const;
  // Nothing when the text is not sealed with this key (or was changed).
  Result<std::string> unseal(std::string_view sealed) const;
  bool is_sealed(std::string_view text) const { return unseal(text).ok(); }

 private:
  explicit SecretBox(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// The secret fields of every entry sealed (already sealed ones kept as they are).
json seal_list(const SecretBox& box, json list);
// The secret fields opened; a field sealed under another key stays as stored, so writing the
// list back loses nothing.
json open_list(const SecretBox& box, json list);

// For the settings room: the stored form of a setting value (sealed for integrations_config, the
// value unchanged for every other key) and the form shown to the caller. A value stored as the
// JSON text of a list stays text.
json sealed_setting(const std::string& data_dir, const std::string& key, const json& value);
json opened_setting(const std::string& data_dir, const std::string& key, const json& value);
// The form shown to a workspace member who may not see the workspace's credentials: every
// non-empty secret field reads kMaskedSecret.
json masked_setting(const std::string& key, const json& value);
inline constexpr const char* kMaskedSecret = "••••••••";

}  // namespace velmora::integrations
