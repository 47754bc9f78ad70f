/*
 * Counts brackets in one pass over the raw text and hands it to the JSON parser only when the
 * nesting stays within the limit. Both kinds of failure come back as a discarded value, told apart
 * by the problem code.
 */
#include "util/json_parse.h"

namespace velmora::util {

bool nesting_exceeds(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character never ends the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        // Stray closing brackets must not wrap the unsigned depth round to a huge value: "]]{"
        // counts 0, 0, 1.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

ParsedJson parse_json(std::string_view text, size_t max_depth) {
  ParsedJson out;
  if (nesting_exceeds(text, max_depth)) {
    out.value = nlohmann::json(nlohmann::json::value_t::discarded);
    out.problem = JsonProblem::kTooDeep;
    return out;
  }
  // The last argument turns parse exceptions off. The text "null" is valid and gives a null value,
  // which is not a discarded one.
  out.value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (out.value.is_discarded()) out.problem = JsonProblem::kInvalid;
  return out;
}

nlohmann::json parse_json_or_discarded(std::string_view text, size_t max_depth) {
  return parse_json(text, max_depth).value;
}

std::string too_deep_message(const std::string& what) {
  return what + " is nested too deeply (at most " + std::to_string(kMaxJsonDepth) + " levels of arrays and objects)";
}

}  // namespace velmora::util
