// Reading a text member of a JSON object that may lack it: documents, request bodies and stored
// records all hold optional text fields. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora {

// The member `name` when `object` is an object holding text under it; otherwise "".
inline std::string json_text(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return "";
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace velmora
