#include "allow_list.h"

#include <algorithm>
#include <cctype>

#include "velmora/endpoints.h"

namespace velmora {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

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

// libcurl decodes percent-encoded hosts and rewrites numeric forms ("0x7f000001"); the host as
// written must already be the host libcurl reads, so neither spelling can stand in for the other.
bool written_host_is(std::string_view url, const std::string& parsed_host) {
  std::size_t start = url.find("//");
  std::size_t first_path = url.find_first_of("/?#");
  if (start == std::string_view::npos || start != first_path) return true;  // relative: host inherited
  std::string_view authority = url.substr(start + 2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host = authority;
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return lower(host) == parsed_host;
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
  return h == "localhost" || h == "[::1]" || h == "::1" || h.starts_with("127.");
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
  return std::any_of(entries_.begin(), entries_.end(), [&](const AllowEntry& e) {
    return e.scheme == p.scheme && e.host == p.host && e.port == p.port;
  });
}

Result<UrlHandle> AllowList::check(std::string_view url) const {
  Error refused{std::string(kUrlNotAllowed) + std::string(url)};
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
    return fail(std::string(kUrlNotAllowed) + std::string(location));
  }
  if (!admits(next.get()) || !written_host_is(location, url_parts(next.get()).host)) {
    return fail(std::string(kUrlNotAllowed) + url_text(next.get()));
  }
  return next;
}

}  // namespace velmora
