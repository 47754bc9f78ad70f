/*
 * Holds the HTTP behaviour that routes share: JSON answers, errors in two dialects, body parsing,
 * and the handlers installed on a whole server. A request first meets the pre-routing handler,
 * which adds CORS headers and may answer by itself; failures later pass through the error or
 * exception handler, and both write in the dialect chosen at installation. The remaining helpers
 * read facts from a request: its peer address, whether its cookies should be Secure, and its
 * ordered query texts.
 */
#include "http/http_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "util/json_parse.h"

namespace velmora::http {
namespace {

constexpr const char* kAccountsVersion = "1.6.0";

std::string default_message(int status) {
  switch (status) {
    case 400: return "Bad request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 413: return "Request body too large";
    case 414: return "Request URI too long";
    default: return status >= 500 ? "Internal server error" : "Request failed";
  }
}

std::string default_type(int status) {
  switch (status) {
    case 404: return "general_route_not_found";
    case 413: return "storage_file_too_large";
    case 400: return "general_argument_invalid";
    default: return status >= 500 ? "general_server_error" : "general_unknown";
  }
}

// Lets the shared handlers report an error without knowing the dialect; the type derived from the
// status is used by the accounts form alone.
void write_error(httplib::Response& res, Dialect dialect, int status, const std::string& message) {
  if (dialect == Dialect::kService)
    service_error(res, status, message);
  else
    accounts_error(res, status, message, default_type(status));
}

}  // namespace

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // With `replace`, invalid UTF-8 inside a string becomes U+FFFD; the default handler would throw
  // while the answer is being built.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

void service_error(httplib::Response& res, int status, const std::string& message, const std::string& code) {
  json body = {{"error", message}, {"message", message}};
  if (!code.empty()) body["code"] = code;
  send_json(res, status, body);
}

// Here `code` is the numeric status, whereas in the service dialect it is an optional string.
void accounts_error(httplib::Response& res, int status, const std::string& message, const std::string& type) {
  send_json(res, status, {{"message", message}, {"code", status}, {"type", type}, {"version", kAccountsVersion}});
}

// Returns an object or nothing; when it returns nothing the 400 answer is already written, so the
// caller should just return.
std::optional<json> json_body(const httplib::Request& req, httplib::Response& res, Dialect dialect) {
  // An empty or whitespace-only body counts as {}, so a request without fields needs no special
  // case.
  if (req.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  util::ParsedJson parsed = util::parse_json(req.body);
  // Tested before the general failure so that excessive nesting gets its own message.
  if (parsed.problem == util::JsonProblem::kTooDeep) {
    write_error(res, dialect, 400, util::too_deep_message("Request body"));
    return std::nullopt;
  }
  json& body = parsed.value;
  if (!parsed.ok()) {
    write_error(res, dialect, 400, "Request body is not valid JSON");
    return std::nullopt;
  }
  if (!body.is_object()) {
    write_error(res, dialect, 400, "Request body must be a JSON object");
    return std::nullopt;
  }
  // `body` is a reference into `parsed`, so without the move the whole document would be copied.
  return std::move(body);
}

// Compares the whole origin exactly: a different port or letter case does not match.
bool CorsPolicy::allowed(const std::string& origin) const {
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

// The handlers capture their settings by value, so changing the caller's policy afterwards has no
// effect on this server.
void install_common(httplib::Server& server, const CorsPolicy& cors, Dialect dialect, size_t body_limit) {
  // GuardedServer reads this same limit to decide when to close a connection instead of reading
  // its body, so it must agree with the check in the pre-routing handler.
  server.set_payload_max_length(body_limit);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(30, 0);
  // What the Keep-Alive answer header announces; the limits themselves are the connection
  // engine's (http/guarded_server.h).
  server.set_keep_alive_timeout(5);
  server.set_keep_alive_max_count(100);

  server.set_pre_routing_handler([cors, dialect, body_limit](const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    bool allowed = !origin.empty() && cors.allowed(origin);
    if (allowed) {
      // The origin is echoed because browsers reject a wildcard when credentials are allowed.
      // These headers are set before the early returns below, so a page can also read a 413.
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
      res.set_header("Access-Control-Expose-Headers", "X-Fallback-Cookies, Content-Type");
      res.set_header("Vary", "Origin");
    }
    // A body above the cap is refused before anyone reads it; the connection closes after the
    // answer, so the unread body never reaches the parser.
    if (req.has_header("Content-Length") &&
        std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10) > body_limit) {
      write_error(res, dialect, 413, "Request body too large (at most " + std::to_string(body_limit) + " bytes)");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // OPTIONS without this header is not a preflight and goes on to the routes. A preflight from
    // an origin not on the list still gets 204, but without the CORS headers the browser blocks
    // the real request.
    if (req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method")) {
      if (allowed) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        std::string requested = req.get_header_value("Access-Control-Request-Headers");
        res.set_header(
            "Access-Control-Allow-Headers",
            requested.empty() ? "Content-Type, X-Appwrite-JWT, X-Appwrite-Project, X-Fallback-Cookies" : requested);
        res.set_header("Access-Control-Max-Age", "600");
      }
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Only answers that carry no body of their own get the generic JSON error.
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([dialect](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string message = default_message(res.status);
        if (res.status == 404) message = "No such endpoint: " + req.method + " " + req.path;
        write_error(res, dialect, res.status, message);
        return httplib::Server::HandlerResponse::Handled;
      }));

  // The exception text goes to stderr only; the client gets a fixed message. Anything not derived
  // from std::exception is logged as "unknown".
  server.set_exception_handler([dialect](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "velmora-server: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), what.c_str());
    write_error(res, dialect, 500, "Internal server error");
  });
}

std::string client_address(const httplib::Request& req) { return req.remote_addr; }

// Accepts "localhost", IPv4 or IPv6 text, with or without brackets. Names are not resolved, so any
// other name yields false.
bool is_loopback_host(const std::string& host) {
  std::string h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::string lower;
  for (char c : h) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

// Only plain-HTTP use on loopback gets false; an origin without a scheme separator counts as
// secure.
bool wants_secure_cookie(const httplib::Request& req) {
  std::string proto = req.get_header_value("X-Forwarded-Proto");
  for (char& c : proto) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (proto == "https") return true;
  std::string origin = req.get_header_value("Origin");
  // With no usable origin, the peer's address decides instead.
  if (origin.empty() || origin == "null") return !is_loopback_host(req.remote_addr);
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos) return true;
  if (origin.compare(0, scheme_end, "https") == 0) return true;
  std::string authority = origin.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  std::string host = authority;
  // An IPv6 host contains colons itself, so it is cut after the bracket: "[::1]:8080" becomes
  // "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the empty host counts as not
  // loopback.
  if (!host.empty() && host.front() == '[')
    host = host.substr(0, host.find(']') + 1);
  else if (size_t colon = host.rfind(':'); colon != std::string::npos)
    host = host.substr(0, colon);
  return !is_loopback_host(host);
}

// Collects the texts in numeric index order: queries[2]=b, queries[]=c and queries[0]=a give a, b,
// c. One malformed index fails the whole call.
Result<std::vector<std::string>> query_texts(const httplib::Request& req) {
  std::vector<std::pair<long, std::string>> raw;
  long sequence = 1L << 30;  // unindexed keys keep their order after indexed ones
  for (const auto& [key, value] : req.params) {
    if (key == "queries[]" || key == "queries") {
      raw.emplace_back(sequence++, value);
    } else if (key.rfind("queries[", 0) == 0 && key.back() == ']') {
      // Drops the 8 characters of "queries[" and the final bracket: "queries[12]" has 11
      // characters, so 2 are taken from position 8.
      std::string index = key.substr(8, key.size() - 9);
      char* end = nullptr;
      long n = std::strtol(index.c_str(), &end, 10);
      // The upper bound keeps each explicit index below the first sequence number.
      if (index.empty() || *end != '\0' || n < 0 || n >= (1L << 30)) return Error{"Invalid query key: " + key};
      raw.emplace_back(n, value);
    }
  }
  // Sorting by number puts 2 before 10, which key text would not; stability keeps repeated indexes
  // in the order they were read.
  std::stable_sort(raw.begin(), raw.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (auto& [_, text] : raw) texts.push_back(std::move(text));
  return texts;
}

}  // namespace velmora::http
