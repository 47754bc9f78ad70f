// Reading JSON stored in a text column; a value that does not parse becomes `fallback`, because
// stored rows were validated on the way in and a bad one must not take a listing down. The
// nesting limit of request bodies applies here too, for JSON texts held inside stored values.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "util/json_parse.h"

namespace velmora::db {

inline nlohmann::json parse_stored(const std::string& text, nlohmann::json fallback = nullptr) {
  nlohmann::json j = util::parse_json_or_discarded(text);
  return j.is_discarded() ? fallback : j;
}

}  // namespace velmora::db
