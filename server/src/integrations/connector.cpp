/*
 * Turns an integration's saved settings into authorised HTTP calls and the answers into keyed
 * records. `integration_from` cleans the settings and completes the addresses; `fetch` then walks
 * an endpoint's pages through `data_request`, which asks `authorization` for the header value and
 * renews a refused token once. That value stays on the connector, which takes no lock of its own,
 * while tokens are shared between connectors through the mutex-guarded `TokenCache`. Failures come
 * back as text, from `fetch` beside the records already read, and transport errors pass through
 * `redact` first.
 */
#include "integrations/connector.h"

#include <algorithm>
#include <set>

#include "integrations/records.h"
#include "util/base64.h"
#include "util/crypto.h"
#include "util/text.h"

namespace velmora::integrations {
namespace {

// Ends a list in which each page names a new next page; the `seen` set in `fetch` catches only
// repeated addresses.
constexpr int kMaxPages = 1000;
// Values kept from one answer, whatever its size: with the body cap this bounds a call's memory.
constexpr size_t kMaxAnswerValues = 1'000'000;
// Assumed when the token answer has no `expires_in`.
constexpr int64_t kDefaultTokenLifetimeS = 3600;
constexpr int64_t kExpiryMarginMs = 30'000;

// A member of another type counts as missing, so a number or null gives the fallback instead of
// throwing.
std::string text_of(const json& entry, const char* field, const std::string& fallback = "") {
  auto it = entry.find(field);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Encodes byte by byte: a space becomes %20, not +, and a two-byte UTF-8 letter becomes two
// escapes. The bytes are read as unsigned because `isalnum` and the table index need values of
// zero or more.
std::string form_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A comma goes in wherever a multiple of three digits remains: 1000000 gets one with 6 left and
// one with 3 left, giving 1,000,000. Expects zero or more, since a minus sign would be counted as
// a digit.
std::string with_thousands(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Called for statuses of 300 and up, so a redirect that reaches it gets the last wording. `bearer`
// tells whether the connector had an authorization value, which separates refused credentials from
// missing ones.
std::string data_status_error(long status, bool bearer) {
  std::string code = "(" + std::to_string(status) + ")";
  if (status == 401 || status == 403)
    return std::string(bearer ? "The endpoint refused the access credentials " : "The endpoint requires credentials ") +
           code + ".";
  if (status == 404) return "The endpoint was not found " + code + "; check the data URL.";
  if (status == 429) return "The endpoint is limiting requests " + code + "; try again later.";
  if (status >= 500) return "The endpoint failed " + code + ".";
  return "The endpoint refused the request " + code + ".";
}

// Starts with a space so it can be appended directly: "text/html; charset=utf-8" gives "
// (text/html)", and a missing header gives nothing.
std::string body_kind(const OutboundResponse& r) {
  std::string type = r.header("Content-Type");
  size_t semi = type.find(';');
  type = trim(type.substr(0, semi));
  return type.empty() ? "" : " (" + type + ")";
}

bool is_sheets_url(const std::string& url) {
  auto parts = scheme_and_host(url);
  return parts && parts->second == "sheets.googleapis.com" && url.find("/values/") != std::string::npos;
}

// An address without a readable origin matches nothing, not even itself, so credentials are held
// back in that case.
bool same_host(const std::string& a, const std::string& b) {
  auto x = origin_of(a);
  return x && x == origin_of(b);
}

// The minimum length keeps a short word typed as an address from being taken for a sheet id.
bool is_sheet_id(const std::string& text) {
  if (text.size() < 25) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// The id in "docs.google.com/spreadsheets/d/<id>/edit#gid=0", with or without its scheme.
std::string sheet_id_in_page(std::string text) {
  for (const char* scheme : {"https://", "http://"})
    if (text.rfind(scheme, 0) == 0) text.erase(0, std::string(scheme).size());
  static const std::string kPage = "docs.google.com/spreadsheets/d/";
  if (text.rfind(kPage, 0) != 0) return "";
  // When the id runs to the end of the text the search gives `npos`, and the very large count
  // makes `substr` take the rest.
  std::string id = text.substr(kPage.size(), text.find_first_of("/?#", kPage.size()) - kPage.size());
  return is_sheet_id(id) ? id : "";
}

}  // namespace

// Completes what a user typed into an address that can be fetched. The rules run from the most
// specific to the least: sheet ids and sheet page links, whole addresses, paths borrowed onto the
// host of `base`, and last a bare host, which gets https.
std::string readable_address(const std::string& typed, const std::string& type, const std::string& base) {
  std::string text = trim(typed);
  if (text.empty()) return text;
  if (type == "google_sheets") {
    // Both forms lead to the values call for columns A to ZZ. Other text typed for a sheet falls
    // through to the general rules.
    std::string id = is_sheet_id(text) ? text : sheet_id_in_page(text);
    if (!id.empty()) return "https://sheets.googleapis.com/v4/spreadsheets/" + id + "/values/A:ZZ";
  }
  if (text.find("://") != std::string::npos) return text;
  if (text[0] == '/') {
    if (text.size() > 1 && text[1] == '/') return "https:" + text;  // "//host/path"
    // Without a usable base the path is returned unchanged, and `fetch` later explains the missing
    // host to the user.
    if (base.find("://") == std::string::npos || !scheme_and_host(base)) return text;
    // The search starts after "://" so that the scheme's own slashes do not end the host. With a
    // base whose path is /oauth/token, a typed /orders becomes /orders on that scheme and host.
    size_t host_end = base.find_first_of("/?#", base.find("://") + 3);
    return base.substr(0, host_end) + text;
  }
  return "https://" + text;
}

std::string Integration::endpoint_name(const Endpoint& e) {
  if (!trim(e.label).empty()) return trim(e.label);
  if (!trim(e.data_url).empty()) return trim(e.data_url);
  return "endpoint";
}

std::vector<std::string> Integration::secrets() const {
  std::vector<std::string> out;
  // Shorter values are left out because masking one or two characters would garble ordinary words
  // in a message.
  for (const std::string* s : {&client_secret, &api_key, &password})
    if (s->size() >= 3) out.push_back(*s);
  // Longest first, because a secret may contain another: masking "abcd" before "abcdef" would
  // leave "ef" readable.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

Integration integration_from(const json& entry) {
  Integration i;
  i.id = text_of(entry, "id");
  i.name = trim(text_of(entry, "name"));
  i.type = text_of(entry, "type", "custom");
  // Any grant other than "password", a missing one included, is treated as client credentials.
  i.grant_type = text_of(entry, "grantType") == "password" ? "password" : "client_credentials";
  // Resolved before the endpoints, whose host-less paths borrow its host.
  i.token_url = readable_address(text_of(entry, "tokenUrl"), i.type, "");
  i.client_id = trim(text_of(entry, "clientId"));
  // Kept untrimmed, like the password below, since a space at either end may belong to it.
  i.client_secret = text_of(entry, "clientSecret");
  i.api_key = trim(text_of(entry, "apiKey"));
  i.username = trim(text_of(entry, "username"));
  i.password = text_of(entry, "password");
  i.scope = trim(text_of(entry, "scope"));
  auto endpoints = entry.find("endpoints");
  if (endpoints != entry.end() && endpoints->is_array()) {
    for (const json& e : *endpoints) {
      if (!e.is_object()) continue;
      Endpoint ep;
      ep.id = text_of(e, "id");
      ep.label = text_of(e, "label");
      ep.data_url = readable_address(text_of(e, "dataUrl"), i.type, i.token_url);
      ep.method = text_of(e, "method") == "POST" ? "POST" : "GET";
      ep.data_type = text_of(e, "dataType");
      // Only a missing or non-string path falls back to "data"; an empty one is kept as sent.
      ep.response_path =
          e.contains("responsePath") && e["responsePath"].is_string() ? e["responsePath"].get<std::string>() : "data";
      i.endpoints.push_back(std::move(ep));
    }
  }
  return i;
}

// Masks each secret both as written and in its encoded form, since an error may quote a URL or
// form body. The order of `secrets` matters, so it should come from `Integration::secrets`.
std::string redact(const std::string& text, const std::vector<std::string>& secrets) {
  std::string out = text;
  for (const std::string& secret : secrets) {
    for (const std::string& form : {secret, form_encode(secret)})
      for (size_t pos = out.find(form); !form.empty() && pos != std::string::npos; pos = out.find(form, pos + 3))
        out.replace(pos, form.size(), "•••");
  }
  return out;
}

// Expired entries are removed when they are asked for; a token expiring exactly now counts as
// expired. The token is returned as a copy, so nothing refers into the map once the lock is
// released.
std::optional<std::string> TokenCache::get(const std::string& key, int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(key);
  if (it == tokens_.end()) return std::nullopt;
  if (it->second.second <= now_ms) {
    tokens_.erase(it);
    return std::nullopt;
  }
  return it->second.first;
}

void TokenCache::put(const std::string& key, const std::string& token, int64_t expires_at_ms) {
  std::lock_guard lock(mutex_);
  tokens_[key] = {token, expires_at_ms};
}

void TokenCache::drop(const std::string& key) {
  std::lock_guard lock(mutex_);
  tokens_.erase(key);
}

// The token cache is held by reference and has to outlive the connector.
Connector::Connector(const Integration& integration, OutboundPolicy policy, TokenCache& tokens, Clock clock,
                     int64_t record_cap)
    : integration_(integration), policy_(policy), tokens_(tokens), clock_(std::move(clock)), record_cap_(record_cap) {}

// The line breaks keep neighbouring fields apart, so "ab" with "c" does not hash like "a" with
// "bc". The API key is absent because it plays no part in asking for a token.
std::string Connector::token_key() const {
  const Integration& i = integration_;
  // The hash covers the secrets, so a changed secret never reuses a token made with the old one.
  return crypto::sha256_hex(i.id + '\n' + i.token_url + '\n' + i.grant_type + '\n' + i.client_id + '\n' +
                            i.client_secret + '\n' + i.username + '\n' + i.password + '\n' + i.scope);
}

std::string Connector::redact(const std::string& text) const {
  return integrations::redact(text, integration_.secrets());
}

// Returns the whole header value, or empty text when no header is to be sent. A success is
// remembered, so a fetch of many pages asks once; an error is not, so the next call tries again.
Result<std::string> Connector::authorization() {
  if (authorization_) return *authorization_;
  const Integration& i = integration_;
  if (i.token_url.empty()) {
    bool sheets_key = i.type == "google_sheets";  // Google takes API keys as the key parameter
    authorization_ = (!i.api_key.empty() && !sheets_key) ? "Bearer " + i.api_key : "";
    return *authorization_;
  }
  std::string key = token_key();
  if (auto cached = tokens_.get(key, clock_())) {
    authorization_ = "Bearer " + *cached;
    return *authorization_;
  }
  OutboundRequest req;
  req.method = "POST";
  req.url = i.token_url;
  std::string body = "grant_type=" + form_encode(i.grant_type);
  if (i.grant_type == "password") {
    if (i.username.empty() || i.password.empty()) return Error{"The password grant needs a username and a password."};
    body += "&username=" + form_encode(i.username) + "&password=" + form_encode(i.password);
  }
  if (!i.scope.empty()) body += "&scope=" + form_encode(i.scope);
  // A client with a secret identifies itself in the Basic header, both halves encoded first so
  // that a colon in the id is not read as the separator. One without a secret is named in the
  // body. The password grant may go out with neither.
  if (!i.client_secret.empty()) {
    req.headers.emplace_back("Authorization",
                             "Basic " + base64_encode(form_encode(i.client_id) + ":" + form_encode(i.client_secret)));
  } else if (!i.client_id.empty()) {
    body += "&client_id=" + form_encode(i.client_id);
  } else if (i.grant_type == "client_credentials") {
    return Error{"The client credentials grant needs a client ID and a client secret."};
  }
  req.body = body;
  req.credentials_in_body = true;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.headers.emplace_back("Accept", "application/json");
  auto res = send(req, policy_);
  if (!res) return Error{redact("The token endpoint could not be reached: " + res.error())};
  // Parsing does not throw: a body that is not JSON gives a value that is no object, so the status
  // picks the message, and a 2xx ends at the `access_token` check.
  json answer = json::parse(res->body, nullptr, false);
  std::string code = "(" + std::to_string(res->status) + ")";
  std::string oauth_error = answer.is_object() ? text_of(answer, "error") : "";
  // The OAuth error codes come before the general statuses because servers commonly send them with
  // a plain 400. A 401 wins over them all, so even with `invalid_grant` it is reported as refused
  // client credentials.
  if (res->status == 401 || oauth_error == "invalid_client" || oauth_error == "unauthorized_client")
    return Error{"The token endpoint refused the client credentials " + code + "."};
  if (oauth_error == "invalid_grant")
    return Error{i.grant_type == "password" ? "The token endpoint refused the username or password " + code + "."
                                            : "The token endpoint refused the grant " + code + "."};
  if (oauth_error == "invalid_scope") return Error{"The token endpoint refused the scope " + code + "."};
  if (res->status >= 500) return Error{"The token endpoint failed " + code + "."};
  if (res->status >= 300) return Error{"The token endpoint refused the token request " + code + "."};
  if (!answer.is_object() || !answer.contains("access_token") || !answer["access_token"].is_string() ||
      answer["access_token"].get<std::string>().empty())
    return Error{"The token endpoint's answer holds no access_token."};
  std::string token = answer["access_token"].get<std::string>();
  int64_t lifetime_s = kDefaultTokenLifetimeS;
  if (answer.contains("expires_in")) {
    const json& e = answer["expires_in"];
    if (e.is_number())
      lifetime_s = e.get<int64_t>();
    else if (e.is_string())
      lifetime_s = std::atoll(e.get<std::string>().c_str());
  }
  // A token given for 3600 s is cached for 3570, so it is not picked up just before it ends. One
  // given for 30 s or less is not cached but still serves this connector through `authorization_`.
  int64_t expires = clock_() + std::max<int64_t>(lifetime_s * 1000 - kExpiryMarginMs, 0);
  if (expires > clock_()) tokens_.put(key, token, expires);
  authorization_ = "Bearer " + token;
  return *authorization_;
}

// `url` is the page to fetch and `endpoint.data_url` the configured address; comparing the two
// decides whether credentials go along.
Result<OutboundResponse> Connector::data_request(const Endpoint& endpoint, const std::string& url) {
  for (int attempt = 0;; ++attempt) {
    auto auth = authorization();
    if (!auth) return Error{auth.error()};
    OutboundRequest req;
    req.method = endpoint.method;
    req.url = url;
    // The key goes into `req.url` alone, so the caller's `url`, from which next links are
    // resolved, stays without it. A link that already carries a key is not given a second one.
    if (integration_.type == "google_sheets" && integration_.token_url.empty() && !integration_.api_key.empty() &&
        is_sheets_url(url) && same_host(url, endpoint.data_url) && url.find("key=") == std::string::npos)
      req.url +=
          std::string(url.find('?') == std::string::npos ? "?" : "&") + "key=" + form_encode(integration_.api_key);
    req.headers.emplace_back("Accept", "application/json");
    // The credentials belong to the host of the configured data URL; a next-page link elsewhere
    // is fetched without them.
    if (!auth->empty() && same_host(url, endpoint.data_url)) req.headers.emplace_back("Authorization", *auth);
    if (req.method == "POST") {
      req.headers.emplace_back("Content-Type", "application/json");
      req.body = "{}";
    }
    auto res = send(req, policy_);
    // A cached token the system has since revoked: one more try with a fresh one.
    if (res && res->status == 401 && attempt == 0 && !integration_.token_url.empty()) {
      tokens_.drop(token_key());
      authorization_.reset();
      continue;
    }
    return res;
  }
}

// Records and an error can come back together: when a later page fails or a limit is reached, what
// was read before stays in the result. With `first_page_only` one page is read, and further pages
// are not mentioned.
EndpointRecords Connector::fetch(const Endpoint& endpoint, bool first_page_only) {
  EndpointRecords out;
  if (endpoint.data_url.empty()) {
    out.error = "The endpoint has no data URL yet; add it in the integration's editor.";
    return out;
  }
  if (endpoint.data_url[0] == '/') {
    out.error = "The data URL \"" + endpoint.data_url.substr(0, 200) +
                "\" is a path without a host; write the whole address (https://host/path), or give the integration a "
                "token URL on the system's host.";
    return out;
  }
  std::string url = endpoint.data_url;
  std::set<std::string> seen{url};
  // At least 1, which also keeps a negative setting from turning into a huge unsigned number.
  size_t cap = static_cast<size_t>(std::max<int64_t>(record_cap_, 1));
  int64_t sheet_row = 0;
  for (int page = 1;; ++page) {
    auto res = data_request(endpoint, url);
    if (!res) {
      out.error = redact(res.error());
      return out;
    }
    if (res->status >= 300) {
      out.error = data_status_error(res->status, !authorization_.value_or("").empty());
      return out;
    }
    std::string path = trim(endpoint.response_path);
    // Counted while it is read: records past the cap are never built (one more tells of the cut,
    // one more for a sheet's header row).
    ReadAnswer answer = read_answer(res->body, path, cap - out.records.size() + 2, kMaxAnswerValues);
    // Frees the raw text before the records are built, so a large page is not held twice; the
    // headers are still needed below.
    res->body = std::string();
    if (answer.problem == AnswerProblem::kNotJson) {
      out.error = "The endpoint answered with something that is not JSON" + body_kind(*res) + ".";
      return out;
    }
    if (answer.problem == AnswerProblem::kTooManyValues) {
      out.error = "The endpoint's answer holds more than " + with_thousands(static_cast<int64_t>(kMaxAnswerValues)) +
                  " values, more than this server reads from one page.";
      return out;
    }
    json& body = answer.body;
    std::vector<StoredRecord> page_records;
    // A configured path other than these two takes precedence over the sheet layout.
    if (is_sheet_values(body) && (path.empty() || path == "data" || path == "values")) {
      for (json& row : sheet_rows(body)) {
        std::string key = record_key(row);
        ++sheet_row;
        // A hash key gives way to the row's position, so identical rows stay separate and an
        // edited row keeps its key. The count runs on across pages, so page two does not start at
        // row:1 again.
        if (key.rfind("sha256:", 0) == 0) key = "row:" + std::to_string(sheet_row);
        page_records.push_back({key, std::move(row)});
      }
    } else {
      auto records = records_at(body, path);
      if (!records) {
        out.error = records.error();
        return out;
      }
      for (json& r : *records) page_records.push_back({record_key(r), std::move(r)});
    }
    auto next = first_page_only ? std::nullopt : next_page(body, res->header("Link"));
    for (StoredRecord& r : page_records) {
      // Reached only when a record is left over: with a cap of 1000, a page of exactly 1000
      // passes, and record 1001 ends the fetch with the message.
      if (out.records.size() >= cap) {
        out.error = "The endpoint has more than " + with_thousands(static_cast<int64_t>(cap)) + " records; the first " +
                    with_thousands(static_cast<int64_t>(cap)) + " were stored.";
        return out;
      }
      out.records.push_back(std::move(r));
    }
    if (!next) return out;
    // Relative links are resolved against the page just read, not the configured data URL. One
    // that cannot be resolved ends the list without an error.
    auto resolved = resolve_url(url, *next);
    if (!resolved || !seen.insert(*resolved).second) return out;  // a page that links to itself ends the list
    // The page filled the cap exactly and another follows, so the fetch stops before requesting
    // it. This also keeps the record count below `cap` at the top of the loop, where the
    // subtraction for `read_answer` would otherwise wrap.
    if (out.records.size() >= cap) {
      out.error = "The endpoint has more than " + with_thousands(static_cast<int64_t>(cap)) + " records; the first " +
                  with_thousands(static_cast<int64_t>(cap)) + " were stored.";
      return out;
    }
    if (page >= kMaxPages) {
      out.error = "The endpoint has more than " + std::to_string(kMaxPages) + " pages; the first " +
                  std::to_string(kMaxPages) + " were read.";
      return out;
    }
    url = *resolved;
  }
}

}  // namespace velmora::integrations
