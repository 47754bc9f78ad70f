// The shell's core operations the page may call: application metadata and events. Events emitted
// by the page reach no native listener (the host has none); listeners are only book-kept so
// unlisten answers truthfully. Called on the bridge's thread only; answers at once.
#pragma once

#include <set>
#include <string>

#include "app_context.h"
#include "bridge.h"

namespace velmora {

class AppService final : public Service {
 public:
  AppService(Identity identity, std::string shell_version)
      : identity_(std::move(identity)), shell_version_(std::move(shell_version)) {}
  void call(const Invocation& invocation, const Responder& respond) override;

 private:
  Identity identity_;
  std::string shell_version_;
  std::set<std::uint64_t> listeners_;
  std::uint64_t next_listener_ = 1;
};

}  // namespace velmora
