// The link opener: hands an address that passes the opener's rule (opener_rule.h) to the desktop's
// default handler through GIO. Used by the bridge ("plugin:opener|open") and by the shell for
// window.open(). Called on the GLib main thread; answers from GIO's callback on that thread.
#pragma once

#include <functional>
#include <string>

#include "bridge.h"

namespace velmora {

inline constexpr std::string_view kOpenerRefused =
    "the opener only opens mailto:, tel:, http:// and https:// addresses";

class OpenerService final : public Service {
 public:
  void call(const Invocation& invocation, const Responder& respond) override;

  // `done` receives "" on success or an error message.
  static void open(const std::string& target, std::function<void(std::string)> done);
};

}  // namespace velmora
