/*
 * Answers metadata queries from strings fixed at construction and keeps a set of listener ids; an
 * operation it does not know is rejected with 501.
 */
#include "app_service.h"

namespace velmora {

void AppService::call(const Invocation& inv, const Responder& respond) {
  const std::string& op = inv.operation;
  if (op == "name") return respond.resolve(identity_.product_name);
  if (op == "version") return respond.resolve(identity_.version);
  if (op == "identifier") return respond.resolve(identity_.identifier);
  if (op == "shell_version") return respond.resolve(shell_version_);
  if (op == "bundle_type") return respond.resolve(nullptr);
  if (op == "listen" || op == "register_listener") {
    // Called for its check alone: a missing or non-string event throws before an id is used up.
    require_string(inv.args, "event");
    std::uint64_t id = next_listener_++;
    listeners_.insert(id);
    return respond.resolve(id);
  }
  if (op == "unlisten" || op == "remove_listener") {
    // erase returns 1 or 0, so a second removal of the same id answers false.
    return respond.resolve(listeners_.erase(require_handle(inv.args, "eventId")) > 0);
  }
  if (op == "emit" || op == "emit_to") {
    require_string(inv.args, "event");
    return respond.resolve(nullptr);
  }
  respond.reject(not_supported_text(respond.command()), 501);
}

}  // namespace velmora
