/*
 * Settles who is making a request, either from a signed token or from a session secret sent with
 * it. Both ways end in a lookup of the stored session and its user, so a valid signature alone is
 * not enough. Every refusal is an empty optional that does not say which check failed.
 */
#include "auth/auth.h"

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "auth/users_repo.h"
#include "util/crypto.h"
#include "util/json_parse.h"

namespace velmora::auth {

std::optional<AuthUser> Authenticator::user_for_token(const std::string& token) const {
  if (token.empty()) return std::nullopt;
  auto claims = verify_token(token, settings_.jwt_secret);
  if (!claims) return std::nullopt;
  if (claims->project_id != settings_.project_id) return std::nullopt;
  // The claim is in seconds and the clock in milliseconds. The expiry instant itself is already
  // too late: with expires_at 1700, a clock of 1699999 passes and 1700000 is refused.
  if (claims->expires_at * 1000 <= store_.now()) return std::nullopt;
  // Signing out revokes the tokens made from that session.
  auto session = find_session_by_id(store_, claims->session_id);
  if (!session || session->user_id != claims->user_id) return std::nullopt;
  auto user = find_user_by_id(store_, claims->user_id);
  if (!user) return std::nullopt;
  return AuthUser{user->id, user->email, user->name, session->id};
}

std::string Authenticator::issue_token(const std::string& user_id, const std::string& session_id) const {
  // Whole seconds, rounded down: at 1700999 ms with a lifetime of 900000 ms, the token is issued
  // at 1700 and expires at 2600.
  int64_t now_s = store_.now() / 1000;
  TokenClaims c{user_id, session_id, settings_.project_id, now_s, now_s + settings_.jwt_ttl_ms / 1000};
  return sign_token(c, settings_.jwt_secret);
}

namespace {

// Splits the header at semicolons, drops leading spaces and returns the first exact name match.
// Only the first equals sign separates, so looking up b in "a=1; b=x=y" gives "x=y"; a part
// without one is skipped.
std::optional<std::string> cookie_value(const std::string& header, const std::string& name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(pos, end - pos);
    size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos) part = part.substr(start);
    size_t eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Authenticator::session_secret(const httplib::Request& req) const {
  const std::string name = session_cookie_name();
  // A request may carry several Cookie headers. An empty value does not end the search, so a later
  // header or the fallback can still supply the secret.
  for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
    auto v = cookie_value(req.get_header_value("Cookie", i), name);
    if (v && !v->empty()) return v;
  }
  std::string fallback = req.get_header_value("X-Fallback-Cookies");
  if (fallback.empty() || fallback == "1") return std::nullopt;
  auto j = util::parse_json_or_discarded(fallback);
  if (!j.is_object() || !j.contains(name) || !j[name].is_string()) return std::nullopt;
  std::string secret = j[name].get<std::string>();
  if (secret.empty()) return std::nullopt;
  return secret;
}

std::optional<AuthUser> Authenticator::session_user(const httplib::Request& req) const {
  auto secret = session_secret(req);
  if (!secret) return std::nullopt;
  // Sessions are looked up by the SHA-256 hex of the secret, so the hash form here must match the
  // one stored.
  auto session = find_session_by_secret_hash(store_, crypto::sha256_hex(*secret));
  if (!session) return std::nullopt;
  auto user = find_user_by_id(store_, session->user_id);
  if (!user) return std::nullopt;
  return AuthUser{user->id, user->email, user->name, session->id};
}

}  // namespace velmora::auth
