// Hashes, HMAC, random identifiers and base64url on top of OpenSSL. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora::crypto {

std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw bytes
std::string random_bytes(size_t n);                                    // raw bytes, CSPRNG
std::string random_hex(size_t n_bytes);
std::string base64url_encode(std::string_view raw);
bool base64url_decode(std::string_view text, std::string& out);
bool constant_time_equal(std::string_view a, std::string_view b);

// 20 lower-case hex digits: seconds (8), milliseconds (5), random (7) — the same shape the
// client makes for "unique()" document ids, so ids from either side look alike.
std::string unique_id();

}  // namespace velmora::crypto
