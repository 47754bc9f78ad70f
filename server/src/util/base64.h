// Standard base64 (RFC 4648 alphabet with + and /) for files and credentials that travel as text.
// The URL-safe form used in tokens is in util/crypto.h. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Padded base64 of the raw bytes.
std::string base64_encode(std::string_view raw);
// Padding optional, white space ignored; nothing for any other character or data after padding.
std::optional<std::string> decode_base64(std::string_view text);
// Size of the bytes a base64 text decodes to, without decoding it.
int64_t decoded_size(std::string_view base64);

}  // namespace velmora
