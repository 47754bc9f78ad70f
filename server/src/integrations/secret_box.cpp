/*
 * Applies one change to the secret fields of integration entries, wherever the list sits in a
 * setting value. change_setting finds the list, as an array or as the JSON text of one, and
 * each_secret hands the non-empty secret texts in it by reference to a lambda that seals, opens or
 * masks them. Nothing is kept between calls; the sealers belong to the caller.
 */
#include "integrations/secret_box.h"

#include "util/crypto.h"

namespace velmora::integrations {
namespace {

constexpr std::string_view kOlderPrefix = "enc:v1:";
constexpr const char* kSecretFields[] = {"clientSecret", "apiKey", "password"};

// Calls `change` on every non-empty secret text of every entry of the list.
template <typename Change>
json each_secret(json list, Change change) {
  if (!list.is_array()) return list;
  for (json& entry : list) {
    if (!entry.is_object()) continue;
    for (const char* field : kSecretFields) {
      auto it = entry.find(field);
      // An empty text is left empty, so sealing or masking does not make an unset credential look
      // set.
      if (it != entry.end() && it->is_string() && !it->get<std::string>().empty()) change(*it);
    }
  }
  return list;
}

template <typename Change>
json change_setting(const std::string& key, const json& value, Change change) {
  if (key != kIntegrationsKey) return value;
  if (value.is_array()) return change(value);
  if (value.is_string()) {
    // Parsing with exceptions off turns bad text into a discarded value, which is no array, so the
    // stored text is returned untouched.
    json decoded = json::parse(value.get<std::string>(), nullptr, false);
    if (decoded.is_array()) return change(decoded).dump();
  }
  return value;
}

// The older form holds the same nonce, cipher text and tag, written in base64url rather than hex.
Result<std::string> open_older(const crypto::Sealer& older, std::string_view text) {
  std::string raw;
  if (text.substr(0, kOlderPrefix.size()) != kOlderPrefix ||
      !crypto::base64url_decode(text.substr(kOlderPrefix.size()), raw))
    return Error{"not sealed in the older form"};
  return older.unseal("sealed:v1:" + crypto::to_hex(raw));
}

}  // namespace

json seal_list(const crypto::Sealer& sealer, json list) {
  return each_secret(std::move(list), [&sealer](json& field) {
    // A text this sealer can open is already sealed; without the check, saving a list twice would
    // wrap its secrets twice.
    if (!sealer.unseal(field.get<std::string>())) field = sealer.seal(field.get<std::string>());
  });
}

json open_list(const crypto::Sealer& sealer, json list) {
  return each_secret(std::move(list), [&sealer](json& field) {
    if (auto plain = sealer.unseal(field.get<std::string>())) field = *plain;
  });
}

json resealed_setting(const crypto::Sealer& older, const crypto::Sealer& sealer, const json& value) {
  bool changed = false;
  json resealed = change_setting(kIntegrationsKey, value, [&](const json& list) {
    return each_secret(list, [&](json& field) {
      if (auto plain = open_older(older, field.get<std::string>())) {
        field = sealer.seal(*plain);
        changed = true;
      }
    });
  });
  // With nothing resealed the original value is returned, so a list stored as text keeps its own
  // spacing and key order.
  return changed ? resealed : value;
}

json sealed_setting(const crypto::Sealer& sealer, const std::string& key, const json& value) {
  return change_setting(key, value, [&](const json& list) { return seal_list(sealer, list); });
}

json opened_setting(const crypto::Sealer& sealer, const std::string& key, const json& value) {
  return change_setting(key, value, [&](const json& list) { return open_list(sealer, list); });
}

json masked_setting(const std::string& key, const json& value) {
  return change_setting(key, value,
                        [](const json& list) { return each_secret(list, [](json& field) { field = kMaskedSecret; }); });
}

}  // namespace velmora::integrations
