#include "allow_list.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "text.h"
#include "velmora/endpoints.h"

namespace velmora {
namespace {

// Returns the part, or "" when it is absent.
std::string get_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

bool has_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  CURLUcode rc = curl_url_get(url, part, &value, 0);
  if (value) curl_free(value);
  return rc == CURLUE_OK;
}

// Characters a browser would read differently from libcurl, or that cannot be part of a URL the
// page means: refused outright rather than guessed at.
bool has_ambiguous_characters(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; });
}

// The host as written in `url`, found the way libcurl finds it: after the scheme and one to three
// slashes, or after the two or three slashes of a scheme-relative reference. Empty for a path
// reference, which inherits the current host; nullopt when the URL names no host libcurl would read.
std::optional<std::string> written_host(std::string_view url) {
  std::size_t colon = url.find(':');
  std::size_t first_other = url.find_first_of("/?#");
  bool has_scheme = colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0])) &&
                    (first_other == std::string_view::npos || colon < first_other) &&
                    std::all_of(url.begin(), url.begin() + colon,
                                [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
  std::string_view rest = has_scheme ? url.substr(colon + 1) : url;
  std::size_t slashes = 0;
  while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
  if (!has_scheme && slashes < 2) return std::string();  // a path reference: the host is inherited
  if (slashes == 0 || slashes > 3) return std::nullopt;
  std::string_view authority = rest.substr(slashes);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    host = close == std::string_view::npos ? host : host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return lower(host);
}

// libcurl decodes percent-encoded hosts and rewrites numeric forms ("0x7f000001"); the host as
// written must already be the host libcurl reads, so neither spelling can stand in for the other.
bool written_host_is(std::string_view url, const std::string& parsed_host) {
  std::optional<std::string> host = written_host(url);
  if (!host) return false;
  return host->empty() || *host == parsed_host;
}

}  // namespace

UrlParts url_parts(CURLU* url) {
  UrlParts p;
  p.scheme = lower(get_part(url, CURLUPART_SCHEME));
  p.host = lower(get_part(url, CURLUPART_HOST));
  p.path = get_part(url, CURLUPART_PATH);
  p.port = std::strtol(get_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str(), nullptr, 10);
  return p;
}

std::string url_text(CURLU* url) { return get_part(url, CURLUPART_URL); }

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  if (h == "localhost") return true;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  // IP literals only: a name that merely begins with "127." is whatever its owner points it at.
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

std::string log_address(const UrlParts& parts) {
  return parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port) + parts.path;
}

AllowEntry allow_entry_for(std::string_view scheme, std::string_view host, long port) {
  std::string s = lower(scheme);
  if (s == "http" && !is_loopback_host(host)) {
    s = "https";
    if (port == 80) port = 443;
  }
  return AllowEntry{s, lower(host), port};
}

AllowList AllowList::from_endpoints() {
  namespace ep = velmora::endpoints;
  std::vector<AllowEntry> entries;
  for (const ep::Origin& o : {ep::kApi, ep::kAccounts, ep::kPortal}) {
    entries.push_back(allow_entry_for(o.scheme, o.host, o.port));
  }
  return AllowList(std::move(entries));
}

bool AllowList::admits(CURLU* url) const {
  // Credentials in the authority are how "https://allowed@evil/" style tricks start; the
  // program never needs them.
  if (has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD) || has_part(url, CURLUPART_ZONEID)) {
    return false;
  }
  UrlParts p = url_parts(url);
  if (p.host.find('%') != std::string::npos) return false;
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const AllowEntry& e) { return e.scheme == p.scheme && e.host == p.host && e.port == p.port; });
}

Result<UrlHandle> AllowList::check(std::string_view url) const {
  Error refused{std::string(kUrlNotAllowed) + to_utf8(url)};
  if (has_ambiguous_characters(url)) return refused;
  UrlHandle handle(curl_url());
  if (!handle) return fail("out of memory");
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return refused;
  if (!admits(handle.get()) || !written_host_is(url, url_parts(handle.get()).host)) return refused;
  return handle;
}

Result<UrlHandle> AllowList::check_redirect(CURLU* current, std::string_view location) const {
  UrlHandle next(curl_url_dup(current));
  if (!next) return fail("out of memory");
  if (has_ambiguous_characters(location) ||
      curl_url_set(next.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) {
    return fail(std::string(kUrlNotAllowed) + to_utf8(location));
  }
  if (!admits(next.get()) || !written_host_is(location, url_parts(next.get()).host)) {
    return fail(std::string(kUrlNotAllowed) + to_utf8(url_text(next.get())));
  }
  return next;
}

}  // namespace velmora
