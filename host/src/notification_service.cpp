/*
 * Answers the page's notification operations by talking to the desktop's notification service over
 * the D-Bus session bus. Every bus step is asynchronous: call() returns at once, and the reply is
 * sent from a later callback through a copied Responder. The permission operations only ask
 * whether such a service is running or could be started, while "notify" sends the message itself.
 * Bad arguments are thrown before the bus is touched; bus failures in "notify" come back as
 * rejections.
 */
#include "notification_service.h"

#include <gio/gio.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <memory>

namespace velmora {
namespace {

// Serves as both the bus name and the interface name in the Notify call.
constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Runs `then` with the session bus, or nullptr when there is none.
void with_session_bus(std::function<void(GDBusConnection*)> then) {
  // GLib's C callback cannot carry captures, so the function travels as a heap pointer; the
  // callback takes it back into a unique_ptr, which frees it after the one run.
  auto* heap = new std::function<void(GDBusConnection*)>(std::move(then));
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(GDBusConnection*)>> fn(
            static_cast<std::function<void(GDBusConnection*)>*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (error) {
          spdlog::debug("notification: no session bus: {}", error->message);
          g_error_free(error);
        }
        (*fn)(bus);
        // The reference is dropped as soon as `then` returns, so a `then` that needs the
        // connection later must take its own.
        if (bus) g_object_unref(bus);
      },
      heap);
}

// Calls a bus method; `then` gets the reply (nullptr on failure) and the error text.
void call_bus(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
              GVariant* params, std::function<void(GVariant*, std::string)> then) {
  auto* heap = new std::function<void(GVariant*, std::string)>(std::move(then));
  // No reply type is given, so GDBus does not check the reply's shape; the timeout is 5000 ms. A
  // floating `params` is consumed by the call.
  g_dbus_connection_call(
      bus, name, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(GVariant*, std::string)>> fn(
            static_cast<std::function<void(GVariant*, std::string)>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // The text is copied out because the error is freed before `then` runs.
        std::string message = error ? error->message : "";
        if (error) g_error_free(error);
        (*fn)(reply, message);
        // `then` only borrows the reply; anything it needs afterwards must be copied out.
        if (reply) g_variant_unref(reply);
      },
      heap);
}

// Whether a notification service runs on the session bus or can be started by it.
void notifications_available(std::function<void(bool)> then) {
  with_session_bus([then = std::move(then)](GDBusConnection* bus) {
    if (!bus) return then(false);
    // The NameHasOwner reply arrives after with_session_bus has released its reference, so this
    // one keeps the connection for the second call. Both branches of the reply handler release it
    // once.
    GDBusConnection* held = G_DBUS_CONNECTION(g_object_ref(bus));
    call_bus(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
             g_variant_new("(s)", kBusName), [then, held](GVariant* reply, std::string) {
               // Stays FALSE when the call fails, so a failed query falls through to the list of
               // activatable names instead of answering false straight away.
               gboolean owned = FALSE;
               if (reply) g_variant_get(reply, "(b)", &owned);
               if (owned) {
                 g_object_unref(held);
                 return then(true);
               }
               call_bus(held, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "ListActivatableNames", nullptr, [then](GVariant* names, std::string) {
                          bool found = false;
                          if (names) {
                            GVariantIter* iter = nullptr;
                            const char* name = nullptr;
                            g_variant_get(names, "(as)", &iter);
                            // "&s" lends pointers into the reply without copying, so `name` must
                            // not be used once `names` is released.
                            while (g_variant_iter_loop(iter, "&s", &name))
                              found = found || g_strcmp0(name, kBusName) == 0;
                            g_variant_iter_free(iter);
                          }
                          then(found);
                        });
               // Can be released while the second call is pending, since GDBus holds its own
               // reference to the connection until the call completes.
               g_object_unref(held);
             });
  });
}

// A missing or null field gives an empty string, while any other non-string value throws. Callers
// therefore cannot tell "absent" from "empty".
std::string optional_text(const Json& options, const char* name) {
  auto it = options.find(name);
  if (it == options.end() || it->is_null()) return {};
  if (!it->is_string()) throw ArgumentError(std::string("`options.") + name + "` must be a string");
  return it->get<std::string>();
}

}  // namespace

void NotificationService::call(const Invocation& inv, const Responder& respond) {
  const std::string& op = inv.operation;
  if (op == "is_permission_granted") {
    return notifications_available([respond](bool available) { respond.resolve(available); });
  }
  if (op == "request_permission") {
    // The user is not prompted: "granted" means no more than that a notification service is
    // available.
    return notifications_available([respond](bool available) { respond.resolve(available ? "granted" : "denied"); });
  }
  if (op == "notify") {
    const Json& options = require_field(inv.args, "options");
    if (!options.is_object()) throw ArgumentError("`options` must be an object");
    std::string title = optional_text(options, "title");
    std::string body = optional_text(options, "body");
    if (title.empty()) throw ArgumentError("`options.title` must be a non-empty string");
    // Copied into a local so that the later callback does not capture `this`.
    std::string app_name = app_name_;
    return with_session_bus([respond, title, body, app_name](GDBusConnection* bus) {
      if (!bus) return respond.reject("notification failed: no session bus");
      GVariantBuilder hints;
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("org.tessarine.agent"));
      // In order: 0 replaces no earlier notification, the null builder gives an empty actions
      // array, and -1 leaves the display time to the notification service. g_variant_new also
      // consumes the hints builder, so it needs no clearing.
      GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "org.tessarine.agent", title.c_str(),
                                       body.c_str(), nullptr, &hints, -1);
      call_bus(bus, kBusName, kPath, kBusName, "Notify", params, [respond](GVariant* reply, std::string error) {
        if (!reply) return respond.reject("notification failed: " + error);
        // The id that Notify returns is dropped, so the page gets null.
        respond.resolve(nullptr);
      });
    });
  }
  // Scheduling, channels, actions and listeners belong to mobile notification systems.
  respond.reject(not_supported_text(respond.command()), 501);
}

}  // namespace velmora
