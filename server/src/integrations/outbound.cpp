/*
 * Sends an HTTP request through libcurl and follows redirects by hand, so that each target passes
 * the same checks as the first address. send loops over hops: checked_host judges the scheme,
 * send_once performs one transfer, and the Location of the answer is resolved into the next hop.
 * The address itself is judged later, inside the transfer, when libcurl asks open_socket for a
 * socket and classify and allowed decide. The callbacks share one Transfer per hop, through which
 * they also tell send_once why they ended a transfer. One end time is fixed before the loop and
 * bounds all hops together.
 */
#include "integrations/outbound.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "util/text.h"

namespace velmora::integrations {
namespace {

AddressKind classify_v4(uint32_t a) {  // host byte order
  auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x00000000, 8)) return AddressKind::kUnspecified;  // 0.0.0.0/8: "this network"
  if (in(0x7f000000, 8)) return AddressKind::kLoopback;
  if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16)) return AddressKind::kPrivate;
  if (in(0x64400000, 10)) return AddressKind::kPrivate;    // 100.64.0.0/10, carrier-grade NAT
  if (in(0xa9fe0000, 16)) return AddressKind::kLinkLocal;  // cloud metadata services live here
  if (in(0xe0000000, 4)) return AddressKind::kMulticast;
  if (in(0xf0000000, 4)) return AddressKind::kReserved;                         // 240.0.0.0/4 and the broadcast address
  if (in(0xc0000000, 24) || in(0xc6120000, 15)) return AddressKind::kReserved;  // IETF, benchmarking
  return AddressKind::kPublic;
}

// Reads four bytes in network order into a host value on any platform. The casts come before the
// shifts because a byte would otherwise be promoted to int, and a first octet of 128 or more would
// overflow it.
uint32_t v4_at(const unsigned char* bytes) {
  return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
}

AddressKind classify_v6(const unsigned char* b) {
  static const unsigned char zero[16] = {};
  bool first10_zero = std::memcmp(b, zero, 10) == 0;
  if (std::memcmp(b, zero, 16) == 0) return AddressKind::kUnspecified;
  if (std::memcmp(b, zero, 15) == 0 && b[15] == 1) return AddressKind::kLoopback;
  if (first10_zero && b[10] == 0xff && b[11] == 0xff) return classify_v4(v4_at(b + 12));  // ::ffff:a.b.c.d
  if (first10_zero && b[10] == 0 && b[11] == 0) return classify_v4(v4_at(b + 12));        // ::a.b.c.d
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && std::memcmp(b + 4, zero, 8) == 0)
    return classify_v4(v4_at(b + 12));  // 64:ff9b::/96, NAT64
  if (b[0] == 0xff) return AddressKind::kMulticast;
  // The mask keeps the top two bits of the second byte, so fe80 to febf match here and fec0 to
  // feff match the next test.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return AddressKind::kLinkLocal;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return AddressKind::kPrivate;  // fec0::/10, site-local
  if ((b[0] & 0xfe) == 0xfc) return AddressKind::kPrivate;                  // fc00::/7, unique local
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return AddressKind::kReserved;  // documentation
  return AddressKind::kPublic;
}

// Gives the numeric text for the refusal message, or an empty string for a family other than IPv4
// and IPv6.
std::string address_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf, sizeof buf);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf, sizeof buf);
  return buf;
}

// libcurl's global setup has to run once before handles are used, and send may be called from
// several threads at the same time; later callers wait until the first has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one transfer read and fill in. It lives on the stack of send_once and is
// handed to libcurl as a raw pointer, so it must stay in place until curl_easy_perform returns.
struct Transfer {
  const OutboundPolicy* policy = nullptr;
  std::string refused_address;  // set when the guard refused a connection
  std::string body;
  bool body_too_large = false;
  Headers headers;
};

// libcurl calls this with the resolved address it is about to connect to, so the address judged is
// the one used, and a name that resolves differently a moment later gains nothing.
curl_socket_t open_socket(void* clientp, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(clientp);
  const sockaddr* sa = &address->addr;
  AddressKind kind = (sa->sa_family == AF_INET || sa->sa_family == AF_INET6) ? classify(sa) : AddressKind::kReserved;
  // A refusal counts for libcurl as a failed connection attempt, after which it may try another
  // address of the same host. The refused one is noted so that send_once can name it if no attempt
  // succeeds.
  if (!allowed(kind, *t->policy)) {
    t->refused_address = address_text(sa);
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

// libcurl calls this regularly during a transfer, also while no data arrives. A return of 1 ends
// the transfer with CURLE_ABORTED_BY_CALLBACK, which send_once reports as the server stopping.
int on_progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(clientp);
  return t->policy->cancelled && t->policy->cancelled->load() ? 1 : 0;
}

size_t on_body(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  // Counts the bytes after decompression, whatever length the server declared. With a cap of 10
  // and 8 bytes held, a chunk of 2 is kept and a chunk of 3 is refused. Taking fewer bytes than
  // offered makes libcurl fail the transfer, and the flag preserves the real reason.
  if (t->body.size() + len > t->policy->max_body_bytes) {
    t->body_too_large = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// Called once per header line. The split is at the first colon, so the colons inside a Location
// URL stay in the value; the blank line that ends the headers has no colon and is passed over.
size_t on_header(char* data, size_t size, size_t n, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t len = size * n;
  std::string line(data, len);
  if (line.rfind("HTTP/", 0) == 0) t->headers.clear();  // a new response (after 100 Continue)
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = trim(line.substr(colon + 1));
    t->headers.emplace_back(trim(line.substr(0, colon)), value);
  }
  return len;
}

// Rounds up, so a short positive limit is not reported as 0: 1 ms gives "1 second", 1500 ms gives
// "2 seconds".
std::string seconds_text(long ms) {
  long s = (ms + 999) / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

std::string megabytes_text(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

// One deleter for the three libcurl types held in unique_ptr, so each early return releases its
// handle with the matching function.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

using SteadyClock = std::chrono::steady_clock;

// Negative once the moment has passed; callers must clamp it before handing it to libcurl.
long ms_until(SteadyClock::time_point at) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - SteadyClock::now()).count());
}

// One hop: no redirects followed here. `until` bounds this hop (what is left of the request's
// total time and of the call's deadline).
Result<OutboundResponse> send_once(const OutboundRequest& request, const OutboundPolicy& policy,
                                   const std::string& host, SteadyClock::time_point until) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return Error{"The request to " + host + " could not be prepared."};
  Transfer t;
  t.policy = &policy;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, policy.allow_http ? "http,https" : "https");
  // Redirects stay with send, which checks the target and decides which headers and body may go
  // along.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // a proxy would make the connected address meaningless
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // At least 1 ms, because libcurl takes a timeout of 0 as "no limit" for the total and as its own
  // default for the connect.
  long left = std::max(ms_until(until), 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(policy.connect_timeout_ms, left));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
  // The progress callback is called only when this is 0; without it a stopping server would wait
  // for the transfer to end.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // An empty string offers every encoding this libcurl was built with and has the body decoded
  // before on_body sees it.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "velmora-server integrations");
  // Lets libcurl refuse a declared length above the cap before the body is read; on_body covers
  // bodies whose length is not declared or grows when decoded.
  if (policy.max_body_bytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(policy.max_body_bytes));
  std::unique_ptr<curl_slist, CurlFree> headers;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // A name without a value removes the header. libcurl could otherwise send "Expect: 100-continue"
  // with a larger body and wait for the server's go-ahead.
  list = curl_slist_append(list, "Expect:");
  // libcurl does not copy the list, so its owner must live until the transfer is over.
  headers.reset(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    // Only replaces the method word; the body options below make libcurl send a body, even an
    // empty one. The body is not copied, so the request must outlive the transfer, and the
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  // Tested before the switch, since a refusal would otherwise read as a plain connection failure.
  // A host with a refused and a permitted address may still have answered, so the note counts only
  // when the transfer failed.
  if (!t.refused_address.empty() && rc != CURLE_OK)
    return Error{"The address " + host + " leads to a private or local network address (" + t.refused_address +
                 "); this server does not fetch from such addresses unless its operator allows them "
                 "(velmora-server serve --integrations-allow-private)."};
  // When on_body stops the transfer, libcurl reports a write error, which the switch would
  // describe only in general terms.
  if (t.body_too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return Error{"The response from " + host + " is larger than " + megabytes_text(policy.max_body_bytes) + "."};
  switch (rc) {
    case CURLE_OK: break;
    case CURLE_ABORTED_BY_CALLBACK: return Error{"The server is stopping, so the request to " + host + " was ended."};
    case CURLE_OPERATION_TIMEDOUT: {
      // send copies the deadline into the end time when it is the earlier of the two, so equality
      // means the call's limit ran out and not the request's own.
      if (policy.deadline && until == *policy.deadline) return Error{deadline_message(policy.deadline_total_ms)};
      curl_off_t connected = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
      // A connect time of 0 means no connection was established, which separates an unreachable
      // host from a slow answer.
      if (connected == 0)
        return Error{host + " did not accept a connection within " + seconds_text(policy.connect_timeout_ms) + "."};
      return Error{host + " did not answer within " + seconds_text(policy.total_timeout_ms) + "."};
    }
    case CURLE_COULDNT_RESOLVE_HOST: return Error{"The host name " + host + " could not be found."};
    case CURLE_COULDNT_CONNECT: return Error{"Could not connect to " + host + "."};
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Error{policy.allow_http ? "Only http and https addresses can be fetched."
                                     : "Only https addresses can be fetched."};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return Error{"The secure connection to " + host + " failed (" + curl_easy_strerror(rc) + ")."};
    default: return Error{"The request to " + host + " failed (" + curl_easy_strerror(rc) + ")."};
  }
  OutboundResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(t.body);
  response.headers = std::move(t.headers);
  response.final_url = request.url;
  return response;
}

// Returns the lower-cased host for use in messages, or an error when the scheme is not permitted.
// It resolves no name and says nothing about the address behind the host.
Result<std::string> checked_host(const std::string& url, const OutboundPolicy& policy) {
  auto parts = scheme_and_host(url);
  if (!parts) return Error{"The address \"" + url.substr(0, 200) + "\" is not a valid URL."};
  const auto& [scheme, host] = *parts;
  if (scheme == "https" || (scheme == "http" && policy.allow_http)) return host;
  if (scheme == "http")
    return Error{"The address for " + host +
                 " uses http; only https addresses can be fetched unless this server's operator allows http "
                 "(velmora-server serve --integrations-allow-http)."};
  return Error{"The address for " + host + " uses " + scheme + "; only " +
               (policy.allow_http ? std::string("http and https") : std::string("https")) +
               " addresses can be fetched."};
}

}  // namespace

std::string deadline_message(long total_ms) {
  return "The work ran past its time limit of " + seconds_text(total_ms) + " and was stopped.";
}

// An IPv4 address is turned into host order for the range tests, while IPv6 is compared byte by
// byte as stored. Another family counts as reserved, which allowed refuses under every policy.
AddressKind classify(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return classify_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family == AF_INET6)
    return classify_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  return AddressKind::kReserved;
}

std::optional<AddressKind> classify_text(const std::string& ip) {
  sockaddr_in v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
    // classify chooses by the family, which inet_pton does not set.
    v4.sin_family = AF_INET;
    return classify(reinterpret_cast<const sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return classify(reinterpret_cast<const sockaddr*>(&v6));
  }
  return std::nullopt;
}

bool allowed(AddressKind kind, const OutboundPolicy& policy) {
  switch (kind) {
    case AddressKind::kPublic: return true;
    case AddressKind::kLoopback:
    case AddressKind::kPrivate:
    case AddressKind::kLinkLocal: return policy.allow_private;
    default:  // multicast, unspecified and reserved addresses never carry an outside system
      return false;
  }
}

// A missing header and one with an empty value both give an empty string.
std::string OutboundResponse::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return "";
}

std::optional<std::pair<std::string, std::string>> scheme_and_host(const std::string& url) {
  std::unique_ptr<CURLU, CurlFree> u(curl_url());
  // Without flags libcurl demands a scheme it supports, so "example.com/x" gives nothing instead
  // of a guessed URL.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<std::pair<std::string, std::string>> out;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host)
    out = std::make_pair(to_lower(scheme), to_lower(host));
  // The strings belong to the caller and are released on success and failure alike; curl_free
  // accepts null.
  curl_free(scheme);
  curl_free(host);
  return out;
}

std::optional<std::string> origin_of(const std::string& url) {
  auto parts = scheme_and_host(url);
  if (!parts) return std::nullopt;
  std::unique_ptr<CURLU, CurlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* port = nullptr;
  std::optional<std::string> out;
  if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port)
    out = parts->first + "://" + parts->second + ":" + port;
  curl_free(port);
  return out;
}

std::optional<std::string> resolve_url(const std::string& base, const std::string& reference) {
  std::unique_ptr<CURLU, CurlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string text = out;
  curl_free(out);
  return text;
}

Result<OutboundResponse> send(const OutboundRequest& request, const OutboundPolicy& policy) {
  global_init();
  // A copy that changes from hop to hop: URL, method, headers and body are adjusted at the end of
  // each round.
  OutboundRequest hop = request;
  auto first_host = checked_host(hop.url, policy);
  if (!first_host) return Error{first_host.error()};
  std::string host = *first_host;
  // One total time for the request and all its redirect hops, and never past the call's deadline.
  SteadyClock::time_point until = SteadyClock::now() + std::chrono::milliseconds(policy.total_timeout_ms);
  if (policy.deadline && *policy.deadline < until) until = *policy.deadline;
  for (int redirects = 0;; ++redirects) {
    if (policy.cancelled && policy.cancelled->load())
      return Error{"The server is stopping, so the request to " + host + " was not sent."};
    if (SteadyClock::now() >= until) {
      if (policy.deadline && SteadyClock::now() >= *policy.deadline)
        return Error{deadline_message(policy.deadline_total_ms)};
      return Error{host + " did not answer within " + seconds_text(policy.total_timeout_ms) + "."};
    }
    auto response = send_once(hop, policy, host, until);
    if (!response) return response;
    long s = response->status;
    std::string location = response->header("Location");
    // Other statuses, among them 304 and the error statuses, go back to the caller as ordinary
    // responses, as does a redirect without a Location.
    if (!(s == 301 || s == 302 || s == 303 || s == 307 || s == 308) || location.empty()) return response;
    // With a limit of 5, the redirects counted 0 to 4 are followed and the sixth redirect response
    // is the error, so at most six requests are sent.
    if (redirects >= policy.max_redirects)
      return Error{host + " redirected more than " + std::to_string(policy.max_redirects) + " times."};
    auto next = resolve_url(hop.url, location);
    if (!next) return Error{host + " redirected to an address that is not a valid URL."};
    auto next_host = checked_host(*next, policy);
    if (!next_host) return Error{next_host.error()};
    bool keeps_body = (s == 307 || s == 308) && !hop.body.empty();
    // Compares scheme, host and port, so another port on the same host also counts as elsewhere.
    bool elsewhere = origin_of(*next) != origin_of(hop.url);
    if (elsewhere && (hop.credentials_in_body || keeps_body))
      return Error{host + " redirected the request to another host (" + *next_host +
                   "); credentials and request bodies are sent only to the host they were configured for."};
    if (elsewhere) {
      Headers kept;
      for (const auto& h : hop.headers)
        if (strcasecmp(h.first.c_str(), "Authorization") != 0) kept.push_back(h);
      // The reduced list replaces the old one for all later hops; a redirect back to the first
      // host does not bring the header back.
      hop.headers = std::move(kept);
    }
    if (s == 303 || ((s == 301 || s == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.clear();
    }
    // URL and host change together: the next relative Location is resolved against this hop, and
    // messages name the host that was asked.
    hop.url = *next;
    host = *next_host;
  }
}

}  // namespace velmora::integrations
