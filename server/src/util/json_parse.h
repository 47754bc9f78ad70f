// JSON from outside the process (request bodies, query values, headers, JSON texts inside
// stored fields) parsed with a nesting limit. Copying or printing a value recurses once per
// level, so a value nested tens of thousands of levels deep would overflow a thread's stack;
// SQLite's own JSON functions stop at 2,000 levels. The limit is checked by a linear scan
// before the parser runs. Stateless; any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::util {

// Arrays and objects inside one another; far above anything the clients send.
inline constexpr size_t kMaxJsonDepth = 256;

enum class JsonProblem { kNone, kInvalid, kTooDeep };

struct ParsedJson {
  nlohmann::json value;  // discarded unless problem is kNone
  JsonProblem problem = JsonProblem::kNone;
  bool ok() const { return problem == JsonProblem::kNone; }
};

// True when the text opens more than `max_depth` arrays or objects inside one another, strings
// not counted. For valid JSON this is its exact nesting; for anything else an upper bound.
bool nesting_exceeds(std::string_view text, size_t max_depth = kMaxJsonDepth);

ParsedJson parse_json(std::string_view text, size_t max_depth = kMaxJsonDepth);

// The parsed value, or a discarded value (is_discarded()) for invalid or too deep text: the
// drop-in for json::parse(text, nullptr, false).
nlohmann::json parse_json_or_discarded(std::string_view text, size_t max_depth = kMaxJsonDepth);

// "Request body is nested too deeply (at most 256 levels of arrays and objects)".
std::string too_deep_message(const std::string& what);

}  // namespace velmora::util
