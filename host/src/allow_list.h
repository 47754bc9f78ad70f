// The native HTTP client's URL allow-list: scheme, host and port of the three endpoint settings,
// any path. URLs are parsed with libcurl's own URL API and the parsed handle is what the request
// uses, so the check and the transfer can never read a URL differently. Immutable once built;
// safe to share between threads.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/result.h"

namespace velmora {

struct AllowEntry {
  std::string scheme;  // "https", or "http" for a loopback host named so in the settings
  std::string host;    // lower case
  long port;
};

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Scheme, host and path parts of a parsed URL; what the HTTP log names (never the query).
struct UrlParts {
  std::string scheme, host, path;
  long port = 0;
};
UrlParts url_parts(CURLU* url);
// "scheme://host:port/path" for the HTTP log: the port always, never the query or credentials.
std::string log_address(const UrlParts& parts);
std::string url_text(CURLU* url);

inline constexpr std::string_view kUrlNotAllowed = "url not allowed on the configured scope: ";

// "localhost", an IPv4 literal in 127.0.0.0/8 or the IPv6 loopback ("::1", bracketed or not).
bool is_loopback_host(std::string_view host);

// One entry from one endpoint setting: plain http stays http only for a loopback host.
AllowEntry allow_entry_for(std::string_view scheme, std::string_view host, long port);

class AllowList {
 public:
  explicit AllowList(std::vector<AllowEntry> entries) : entries_(std::move(entries)) {}
  // From API_URL, APPWRITE_ENDPOINT and PORTAL_URL of the build's endpoint settings.
  static AllowList from_endpoints();

  // Parses `url` as libcurl will and returns the handle when an entry admits it; otherwise
  // fails with kUrlNotAllowed + url.
  Result<UrlHandle> check(std::string_view url) const;
  // A redirect hop: resolves `location` against the current URL and checks the result the same way.
  Result<UrlHandle> check_redirect(CURLU* current, std::string_view location) const;
  bool admits(CURLU* url) const;

  const std::vector<AllowEntry>& entries() const { return entries_; }

 private:
  std::vector<AllowEntry> entries_;
};

}  // namespace velmora
