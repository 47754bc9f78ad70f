// The one way the integration jobs reach outside systems: an HTTP request to an address a user
// typed, refused when the address the connection really uses is loopback, private, link-local,
// multicast or otherwise not public (checked on every connection, so on every redirect hop and
// whatever the name resolved to), or when its scheme is not https (http only where the operator
// allows it). Connect and total timeouts and a body cap bound every request. Stateless; any
// thread (each call has its own libcurl handle).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velmora::integrations {

struct OutboundPolicy {
  bool allow_private = false;  // loopback, private and link-local addresses (tests, on-premises systems)
  bool allow_http = false;     // plain http besides https
  long connect_timeout_ms = 10'000;
  long total_timeout_ms = 30'000;
  size_t max_body_bytes = 32u * 1024 * 1024;
  int max_redirects = 5;
};

enum class AddressKind { kPublic, kLoopback, kPrivate, kLinkLocal, kMulticast, kUnspecified, kReserved };

// What kind of network an address belongs to; IPv4-mapped and -compatible IPv6 addresses are
// judged by the IPv4 address inside them.
AddressKind classify(const sockaddr* address);
// The same for a numeric address text (dotted IPv4 or IPv6); nothing when it is not one.
std::optional<AddressKind> classify_text(const std::string& ip);
// Whether the policy lets a connection go to an address of that kind.
bool allowed(AddressKind kind, const OutboundPolicy& policy);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct OutboundRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct OutboundResponse {
  long status = 0;
  std::string body;
  Headers headers;        // of the last hop, names as sent
  std::string final_url;  // after redirects
  // The first header of that name (case-insensitive), or "".
  std::string header(const std::string& name) const;
};

// Sends the request, following up to policy.max_redirects redirects by hand (each target checked
// like the first; the Authorization header is dropped when the host changes; 303, and 301/302
// after a POST, continue as GET). Errors are plain sentences naming the host, never the query.
Result<OutboundResponse> send(const OutboundRequest& request, const OutboundPolicy& policy);

// Resolves `reference` against `base` (for next links and redirects); nothing when malformed.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);
// The scheme and host of a URL, lower-cased; nothing when it does not parse.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url);

}  // namespace velmora::integrations
