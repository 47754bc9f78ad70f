// Key-value stores for the page, kept in memory only: a store exists once the page loads it (by
// path) and lives until the process ends. Nothing is opened at start and nothing touches the disk.
// Called on the bridge's thread only; answers at once.
#pragma once

#include <map>
#include <string>

#include "bridge.h"

namespace velmora {

class StoreService final : public Service {
 public:
  void call(const Invocation& invocation, const Responder& respond) override;

 private:
  struct Store {
    std::string path;
    Json values = Json::object();
  };
  Store& store_for(const Json& args);

  std::map<std::uint64_t, Store> stores_;  // by resource id
  std::uint64_t next_rid_ = 1;
};

}  // namespace velmora
