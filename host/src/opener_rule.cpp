#include "opener_rule.h"

namespace velmora {

bool opener_allows(std::string_view target) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(prefix)) continue;
    std::string_view rest = target.substr(prefix.size());
    if (rest.size() < 2) return false;
    char c = rest[0];
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return word && rest[1] != '\n';
  }
  return false;
}

}  // namespace velmora
