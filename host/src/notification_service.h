// Desktop notifications through the session bus's org.freedesktop.Notifications service.
// Permission is "granted" when such a service is running or can be started, "denied" otherwise;
// the shell never asks the user. Called on the GLib main thread; answers from GDBus callbacks on
// that thread's default main context.
#pragma once

#include "bridge.h"

namespace velmora {

class NotificationService final : public Service {
 public:
  explicit NotificationService(std::string app_name) : app_name_(std::move(app_name)) {}
  void call(const Invocation& invocation, const Responder& respond) override;

 private:
  std::string app_name_;
};

}  // namespace velmora
