/*
 * Decides by prefix and first characters whether an address may go to the desktop, and trims a
 * mailto: address to its known fields. The two public functions do not call each other: the opener
 * service asks opener_allows first, then launches what opener_address returns.
 */
#include "opener_rule.h"

#include <array>

#include "text.h"

namespace velmora {

bool opener_allows(std::string_view target) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(prefix)) continue;
    std::string_view rest = target.substr(prefix.size());
    // Keeps rest[0] and rest[1] below in range: "tel:1" is refused, "tel:12" passes.
    if (rest.size() < 2) return false;
    char c = rest[0];
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return word && rest[1] != '\n';
  }
  return false;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field name as a mail program reads it: percent-decoded, any letter case.
std::string field_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A '%' without two hex digits after it stays as it is. "%74o" gives 7 * 16 + 4 = 116, a 't',
    // so the name reads "to".
    if (name[i] == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 && hex_value(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2])));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return lower(out);
}

}  // namespace

std::string opener_address(std::string_view target) {
  if (!target.starts_with("mailto:")) return std::string(target);
  target = target.substr(0, target.find('#'));
  std::size_t question = target.find('?');
  std::string out(target.substr(0, question));
  if (question == std::string_view::npos) return out;
  static constexpr std::array<std::string_view, 4> kKept = {"to", "cc", "subject", "body"};
  std::string_view query = target.substr(question + 1);
  char separator = '?';
  while (!query.empty()) {
    std::string_view field = query.substr(0, query.find('&'));
    // The last field has no '&' behind it; without the min the removal would run past the end.
    query.remove_prefix(std::min(query.size(), field.size() + 1));
    std::string name = field_name(field.substr(0, field.find('=')));
    bool kept = false;
    for (std::string_view k : kKept) kept = kept || name == k;
    if (!kept) continue;
    // '?' waits for the first kept field: "mailto:a@b?attach=x&cc=c" becomes "mailto:a@b?cc=c".
    // The field is copied undecoded.
    out.push_back(separator);
    out.append(field);
    separator = '&';
  }
  return out;
}

}  // namespace velmora
