// Small text helpers shared by the host's modules. Pure; any thread.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// ASCII lower case: scheme and host names, header names.
inline std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// `s` as valid UTF-8: each maximal piece that is not UTF-8 becomes one U+FFFD, as a browser reads
// such bytes. Text from outside (response heads, addresses) passes here before it reaches JSON.
inline std::string to_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must fall in (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    }
    std::size_t taken = 1;
    if (length > 0) {
      for (; taken < length && i + taken < s.size(); ++taken) {
        auto next = static_cast<unsigned char>(s[i + taken]);
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xbf)) break;
      }
    }
    if (length > 0 && taken == length) {
      out.append(s.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += taken;
  }
  return out;
}

}  // namespace velmora
