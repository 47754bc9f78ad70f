/*
 * Encodes through OpenSSL and decodes with a loop of its own, which gathers six bits per character
 * and gives out a byte whenever eight are there. The size function only counts characters and does
 * not check the text.
 */
#include "util/base64.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdint>

namespace velmora {

std::string base64_encode(std::string_view raw) {
  // Four characters for each started group of three bytes, plus the terminating zero
  // EVP_EncodeBlock writes: 4 bytes need 8 + 1. The resize below drops that zero.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t buffer = 0;
  int bits = 0;
  int padding = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=') {
      ++padding;
      continue;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      continue;
    } else {
      return std::nullopt;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // Six leftover bits mean a lone last character, too little for a byte: "QQ" leaves four and
  // gives "A", while "Q" is refused.
  if (padding > 2 || bits >= 6) return std::nullopt;
  return out;
}

int64_t decoded_size(std::string_view base64) {
  int64_t significant = 0;
  for (char c : base64) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') ++significant;
  }
  // The division rounds down, which discards the leftover bits: "QUI=" has 3 significant
  // characters, and 9 / 4 gives 2 bytes.
  return significant * 3 / 4;
}

}  // namespace velmora
