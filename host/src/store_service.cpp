#include "store_service.h"

namespace velmora {

StoreService::Store& StoreService::store_for(const Json& args) {
  std::uint64_t rid = require_handle(args, "rid");
  auto it = stores_.find(rid);
  if (it == stores_.end()) throw ArgumentError("unknown store " + std::to_string(rid));
  return it->second;
}

void StoreService::call(const Invocation& inv, const Responder& respond) {
  const std::string& op = inv.operation;
  const Json& args = inv.args;

  if (op == "load" || op == "get_store") {
    std::string path = require_string(args, "path");
    for (const auto& [rid, store] : stores_) {
      if (store.path == path) return respond.resolve(rid);
    }
    if (op == "get_store") return respond.resolve(nullptr);
    std::uint64_t rid = next_rid_++;
    Store store{path};
    auto defaults = args.find("options");
    if (defaults != args.end() && defaults->is_object() && defaults->contains("defaults") &&
        (*defaults)["defaults"].is_object()) {
      store.values = (*defaults)["defaults"];
    }
    stores_.emplace(rid, std::move(store));
    return respond.resolve(rid);
  }

  Store& store = store_for(args);
  Json& values = store.values;
  if (op == "get") {
    std::string key = require_string(args, "key");
    bool exists = values.contains(key);
    return respond.resolve(Json::array({exists ? values[key] : Json(nullptr), exists}));
  }
  if (op == "set") {
    values[require_string(args, "key")] = require_field(args, "value");
    return respond.resolve(nullptr);
  }
  if (op == "has") return respond.resolve(values.contains(require_string(args, "key")));
  if (op == "delete") return respond.resolve(values.erase(require_string(args, "key")) > 0);
  if (op == "clear" || op == "reset") {
    values = Json::object();
    return respond.resolve(nullptr);
  }
  if (op == "keys" || op == "values" || op == "entries") {
    Json out = Json::array();
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (op == "keys")
        out.push_back(it.key());
      else if (op == "values")
        out.push_back(it.value());
      else
        out.push_back(Json::array({it.key(), it.value()}));
    }
    return respond.resolve(out);
  }
  if (op == "length") return respond.resolve(values.size());
  // Stores live in memory only: there is nothing to read back or write out.
  if (op == "reload" || op == "save") return respond.resolve(nullptr);
  respond.reject(not_supported_text(respond.command()), 501);
}

}  // namespace velmora
