#include "auth/auth.h"

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "http/http_util.h"
#include "repo/documents_repo.h"
#include "repo/users_repo.h"
#include "util/crypto.h"

namespace velmora::auth {

std::optional<AuthUser> user_for_token(ServerContext& ctx, const std::string& token) {
  if (token.empty()) return std::nullopt;
  auto claims = verify_token(token, ctx.jwt_secret);
  if (!claims) return std::nullopt;
  if (claims->project_id != ctx.config.project_id) return std::nullopt;
  if (claims->expires_at * 1000 <= ctx.now()) return std::nullopt;
  // Signing out revokes the tokens made from that session.
  auto session = repo::find_session_by_id(ctx, claims->session_id);
  if (!session || session->user_id != claims->user_id) return std::nullopt;
  auto user = repo::find_user_by_id(ctx, claims->user_id);
  if (!user) return std::nullopt;
  return AuthUser{user->id, user->email, user->name, session->id};
}

std::optional<AuthUser> require_jwt(const httplib::Request& req, httplib::Response& res, ServerContext& ctx) {
  std::string token = req.get_header_value("X-Appwrite-JWT");
  if (token.empty()) {
    http::service_error(res, 401, "Authentication required: send a valid X-Appwrite-JWT header", "UNAUTHORIZED");
    return std::nullopt;
  }
  auto user = user_for_token(ctx, token);
  if (!user) {
    http::service_error(res, 401, "Invalid or expired token", "UNAUTHORIZED");
    return std::nullopt;
  }
  return user;
}

std::string issue_token(ServerContext& ctx, const std::string& user_id, const std::string& session_id) {
  int64_t now_s = ctx.now() / 1000;
  TokenClaims c{user_id, session_id, ctx.config.project_id, now_s, now_s + ctx.config.jwt_ttl_ms / 1000};
  return sign_token(c, ctx.jwt_secret);
}

bool is_member(ServerContext& ctx, const std::string& user_id, const std::string& organisation_id) {
  return repo::is_member(ctx, user_id, organisation_id);
}

std::string session_cookie_name(const ServerContext& ctx) { return "a_session_" + ctx.config.project_id; }

namespace {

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

std::optional<std::string> session_secret(const httplib::Request& req, const ServerContext& ctx) {
  const std::string name = session_cookie_name(ctx);
  for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
    auto v = cookie_value(req.get_header_value("Cookie", i), name);
    if (v && !v->empty()) return v;
  }
  std::string fallback = req.get_header_value("X-Fallback-Cookies");
  if (fallback.empty() || fallback == "1") return std::nullopt;
  auto j = nlohmann::json::parse(fallback, nullptr, false);
  if (!j.is_object() || !j.contains(name) || !j[name].is_string()) return std::nullopt;
  std::string secret = j[name].get<std::string>();
  if (secret.empty()) return std::nullopt;
  return secret;
}

std::optional<AuthUser> session_user(const httplib::Request& req, ServerContext& ctx) {
  auto secret = session_secret(req, ctx);
  if (!secret) return std::nullopt;
  auto session = repo::find_session_by_secret_hash(ctx, crypto::sha256_hex(*secret));
  if (!session) return std::nullopt;
  auto user = repo::find_user_by_id(ctx, session->user_id);
  if (!user) return std::nullopt;
  return AuthUser{user->id, user->email, user->name, session->id};
}

}  // namespace velmora::auth
