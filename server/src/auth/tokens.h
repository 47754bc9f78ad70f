// HS256 JSON Web Tokens for the service API: claims userId, sessionId, projectId, iat and exp
// (seconds). Signed with the data directory's secret. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::auth {

struct TokenClaims {
  std::string user_id;
  std::string session_id;
  std::string project_id;
  int64_t issued_at = 0;   // seconds
  int64_t expires_at = 0;  // seconds
};

std::string sign_token(const TokenClaims& claims, const std::string& secret);
// The claims of a token whose header is HS256 and whose signature matches; expiry and project
// are the caller's to check.
std::optional<TokenClaims> verify_token(const std::string& token, const std::string& secret);

}  // namespace velmora::auth
