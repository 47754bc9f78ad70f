// Shared HTTP plumbing: JSON answers in the two error dialects (the service API's
// {error, message, code} and the accounts backend's {message, code, type, version}), JSON body
// parsing with a 400 on malformed input, CORS, body caps and the last-resort error handlers.
// Functions here are stateless; the installers run before the server starts listening.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "velmora/result.h"

namespace velmora::http {

using nlohmann::json;

enum class Dialect { kService, kAccounts };

void send_json(httplib::Response& res, int status, const json& body);
// Service API error: {error, message[, code]}.
void service_error(httplib::Response& res, int status, const std::string& message, const std::string& code = "");
// Accounts-backend error: {message, code, type, version}.
void accounts_error(httplib::Response& res, int status, const std::string& message, const std::string& type);

// The request body as a JSON object; an empty body reads as {}. Anything else that is not a JSON
// object, or one nested deeper than util::kMaxJsonDepth, answers 400 in the given dialect and
// yields nothing.
std::optional<json> json_body(const httplib::Request& req, httplib::Response& res, Dialect dialect);

struct CorsPolicy {
  std::vector<std::string> origins;
  bool allowed(const std::string& origin) const;
};

// Pre-routing CORS (headers on every answer to an allowed origin, preflights answered at once),
// the body cap, JSON answers for errors without a body (404, 413, …) and for exceptions.
void install_common(httplib::Server& server, const CorsPolicy& cors, Dialect dialect, size_t body_limit);

// The listing queries of a request, as JSON texts: "queries[0]", "queries[1]", … in index order,
// then "queries[]" (or "queries") in the order sent. Fails naming a key whose index is no number.
Result<std::vector<std::string>> query_texts(const httplib::Request& req);

// The client's address for rate limiting.
std::string client_address(const httplib::Request& req);

// True for "localhost" and IP literals of the loopback network (127.0.0.0/8, ::1, with or
// without brackets); a name like "127.example.com" is not one.
bool is_loopback_host(const std::string& host);
// Whether a cookie set in answer to `req` must carry Secure: the request came over TLS (a proxy's
// X-Forwarded-Proto: https, or an https Origin), or from anywhere but this machine (an Origin, or
// without one the peer address, that is not loopback).
bool wants_secure_cookie(const httplib::Request& req);

}  // namespace velmora::http
