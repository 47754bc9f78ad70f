// The one way the integration jobs reach outside systems: an HTTP request to an address a user
// typed, refused when the address the connection really uses is loopback, private, link-local,
// multicast or otherwise not public (checked on every connection, so on every redirect hop and
// whatever the name resolved to), or when its scheme is not https (http only where the operator
// allows it). Connect and total timeouts and a body cap bound every request. Stateless; any
// thread (each call has its own libcurl handle).
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmora/result.h"

namespace velmora::integrations {

struct OutboundPolicy {
  bool allow_private = false;  // loopback, private and link-local addresses (tests, on-premises systems)
  bool allow_http = false;     // plain http besides https
  long connect_timeout_ms = 10'000;
  long total_timeout_ms = 30'000;
  size_t max_body_bytes = 32u * 1024 * 1024;
  int max_redirects = 5;
  // The end of the whole call this request belongs to (every endpoint and page of one Test or
  // Sync): no hop starts after it and none runs past it. Unset: only total_timeout_ms applies,
  // which always bounds the request with all its redirect hops together.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  long deadline_total_ms = 0;  // how long the call was given, for the message
  // Raised when the server stops: the request ends at once. Must outlive the request.
  const std::atomic<bool>* cancelled = nullptr;
};

// The sentence a call that ran out of its time ends with.
std::string deadline_message(long total_ms);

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
  // The body carries credentials (a token request's password grant): a redirect to another host
  // is refused instead of followed, whatever its status.
  bool credentials_in_body = false;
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
// after a POST, continue as GET). A 307 or 308 that would re-send a body to another host, and any
// redirect to another host of a request with credentials in its body, is refused: a body goes
// only to the host it was meant for. Errors are plain sentences naming the host, never the query.
Result<OutboundResponse> send(const OutboundRequest& request, const OutboundPolicy& policy);

// Resolves `reference` against `base` (for next links and redirects); nothing when malformed.
std::optional<std::string> resolve_url(const std::string& base, const std::string& reference);
// "scheme://host:port" of a URL (the default port written out), lower-cased; nothing when it
// does not parse. Credentials are bound to this.
std::optional<std::string> origin_of(const std::string& url);
// The scheme and host of a URL, lower-cased; nothing when it does not parse.
std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url);

}  // namespace velmora::integrations
