/*
 * Checks an address against the opener's rule, trims it and launches it asynchronously through
 * GIO. The bridge's call is a thin wrapper around the static open, turning its error string into a
 * resolve or a reject.
 */
#include "opener_service.h"

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "opener_rule.h"

namespace velmora {

void OpenerService::open(const std::string& target, std::function<void(std::string)> done) {
  // A refusal calls `done` before open returns; otherwise `done` runs later, from GIO's callback.
  if (!opener_allows(target)) return done(std::string(kOpenerRefused));
  const std::string address = opener_address(target);
  std::string scheme = address.substr(0, address.find(':'));
  spdlog::info("opener: opening a {} address", scheme);
  // The callback is a plain function pointer without captures, so `done` travels through the user
  // data pointer.
  auto* heap = new std::function<void(std::string)>(std::move(done));
  g_app_info_launch_default_for_uri_async(
      address.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes ownership back, so the function is freed on the success and the error path alike.
        std::unique_ptr<std::function<void(std::string)>> fn(static_cast<std::function<void(std::string)>*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*fn)("");
        std::string message = std::string("cannot open the address: ") + error->message;
        g_error_free(error);
        spdlog::warn("opener: {}", message);
        (*fn)(message);
      },
      heap);
}

void OpenerService::call(const Invocation& inv, const Responder& respond) {
  if (inv.operation != "open") return respond.reject(not_supported_text(respond.command()), 501);
  std::string path = require_string(inv.args, "path");
  open(path, [respond](std::string error) {
    if (error.empty()) return respond.resolve(nullptr);
    respond.reject(error);
  });
}

}  // namespace velmora
