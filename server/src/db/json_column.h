// Reading JSON stored in a text column; a value that does not parse becomes `fallback`, because
// stored rows were validated on the way in and a bad one must not take a listing down.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::repo {

inline nlohmann::json parse_stored(const std::string& text, nlohmann::json fallback = nullptr) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  return j.is_discarded() ? fallback : j;
}

}  // namespace velmora::repo
