/*
 * Builds and checks three-part tokens of the form header.payload.signature, each part in
 * base64url. sign_token and verify_token compute the HMAC over the same encoded text, and
 * verify_token reads the claims only once the signature and algorithm have passed. Failed checks
 * of the form, signature or claims give an empty result.
 */
#include "auth/tokens.h"

#include <nlohmann/json.hpp>

#include "util/crypto.h"

namespace velmora::auth {

using nlohmann::json;

std::string sign_token(const TokenClaims& c, const std::string& secret) {
  json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  json payload = {{"userId", c.user_id},
                  {"sessionId", c.session_id},
                  {"projectId", c.project_id},
                  {"iat", c.issued_at},
                  {"exp", c.expires_at}};
  // The signature covers the encoded text, not the JSON, so verification never has to reproduce
  // the JSON byte for byte.
  std::string signing_input = crypto::base64url_encode(header.dump()) + "." + crypto::base64url_encode(payload.dump());
  return signing_input + "." + crypto::base64url_encode(crypto::hmac_sha256(secret, signing_input));
}

std::optional<TokenClaims> verify_token(const std::string& token, const std::string& secret) {
  size_t a = token.find('.');
  if (a == std::string::npos) return std::nullopt;
  // Exactly two dots are required. For "h.p.s", a is 1 and b is 3, so the signed text is "h.p" and
  // the payload is the one character from index 2.
  size_t b = token.find('.', a + 1);
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) return std::nullopt;
  std::string signing_input = token.substr(0, b);
  std::string signature;
  if (!crypto::base64url_decode(token.substr(b + 1), signature)) return std::nullopt;
  if (!crypto::constant_time_equal(signature, crypto::hmac_sha256(secret, signing_input))) return std::nullopt;

  std::string header_text, payload_text;
  if (!crypto::base64url_decode(token.substr(0, a), header_text) ||
      !crypto::base64url_decode(token.substr(a + 1, b - a - 1), payload_text))
    return std::nullopt;
  // The false argument turns parse exceptions off; malformed text gives a discarded value, which
  // the is_object checks refuse.
  json header = json::parse(header_text, nullptr, false);
  json payload = json::parse(payload_text, nullptr, false);
  // Only HS256 is ever issued; anything else (notably "none") is refused before the claims are read.
  if (!header.is_object() || header.value("alg", "") != "HS256") return std::nullopt;
  if (!payload.is_object()) return std::nullopt;
  TokenClaims c;
  // A missing claim, or text where a number is expected, throws here and refuses the whole token.
  try {
    c.user_id = payload.at("userId").get<std::string>();
    c.session_id = payload.at("sessionId").get<std::string>();
    c.project_id = payload.at("projectId").get<std::string>();
    c.issued_at = payload.at("iat").get<int64_t>();
    c.expires_at = payload.at("exp").get<int64_t>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return c;
}

}  // namespace velmora::auth
