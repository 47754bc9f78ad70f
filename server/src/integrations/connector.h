// Talking to one integration's system: the access token (OAuth 2.0 "client_credentials" or
// "password" grant against tokenUrl, cached until it expires, or the apiKey as a bearer token),
// then each endpoint's pages of records. Every type ("sage", "sap", "google_sheets", "custom")
// goes through this one REST path; a Google Sheets values range is read as rows. Errors are
// sentences for the user with the integration's secrets cut out. A Connector borrows the token
// cache, which must outlive it; the cache is thread-safe, a Connector is used by one request.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "integrations/outbound.h"
#include "util/time_util.h"
#include "velmora/result.h"

namespace velmora::integrations {

using nlohmann::json;

struct Endpoint {
  std::string id;
  std::string label;
  std::string data_url;
  std::string method = "GET";
  std::string data_type;
  std::string response_path = "data";
};

struct Integration {
  std::string id;
  std::string name;
  std::string type;
  std::string grant_type = "client_credentials";
  std::string token_url;
  std::string client_id;
  std::string client_secret;
  std::string api_key;
  std::string username;
  std::string password;
  std::string scope;
  std::vector<Endpoint> endpoints;

  // The endpoint's name as the screen shows it: label, else data URL, else "endpoint".
  static std::string endpoint_name(const Endpoint& e);
  // The secret texts, longest first, for cutting them out of messages.
  std::vector<std::string> secrets() const;
};

// An entry of the stored list (already opened); missing fields take their defaults. Addresses are
// read with `readable_address`, the token URL first, since a data URL may be a path on its host.
Integration integration_from(const json& entry);

// How an address typed into the editor is fetched: as written when it names a scheme; for a
// "google_sheets" integration a sheet's id (or its page on docs.google.com) as the values of its
// first sheet; a path ("/v1/orders") on the host of `base` when `base` is a whole address, else
// left as a path; anything else as a host and path over https. Empty stays empty.
std::string readable_address(const std::string& typed, const std::string& type, const std::string& base);

// `text` with each of the secrets (also in their URL-encoded form) replaced by "•••".
std::string redact(const std::string& text, const std::vector<std::string>& secrets);

// Tokens by integration and credentials; entries expire with the token (30 s early).
class TokenCache {
 public:
  std::optional<std::string> get(const std::string& key, int64_t now_ms);
  void put(const std::string& key, const std::string& token, int64_t expires_at_ms);
  void drop(const std::string& key);

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, int64_t>> tokens_;
};

struct StoredRecord {
  std::string key;
  json record;
};

struct EndpointRecords {
  std::vector<StoredRecord> records;
  std::string error;  // empty when every page was read
  bool ok() const { return error.empty(); }
};

class Connector {
 public:
  Connector(const Integration& integration, OutboundPolicy policy, TokenCache& tokens, Clock clock, int64_t record_cap);

  // The Authorization header value ("" when the integration has no credentials).
  Result<std::string> authorization();
  // The endpoint's records, at most the cap; `first_page_only` for tests of the connection. A
  // list above the cap keeps the first cap records and reports the cut in `error`.
  EndpointRecords fetch(const Endpoint& endpoint, bool first_page_only);

  // `text` with every secret of the integration replaced by "•••".
  std::string redact(const std::string& text) const;

 private:
  Result<OutboundResponse> data_request(const Endpoint& endpoint, const std::string& url);
  std::string token_key() const;

  const Integration& integration_;
  OutboundPolicy policy_;
  TokenCache& tokens_;
  Clock clock_;
  int64_t record_cap_;
  std::optional<std::string> authorization_;
};

}  // namespace velmora::integrations
