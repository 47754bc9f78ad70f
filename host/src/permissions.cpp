/*
 * Sorts a bridge command of the form "plugin:<service>|<operation>" into granted, not allowed or
 * unknown by looking it up in fixed tables. The grant table is searched first, then the two deny
 * lists, and whatever matches none of them is unknown. No outcome but kGranted lets a command
 * through; the deny lists only change which refusal the page gets.
 */
#include "permissions.h"

#include <algorithm>
#include <array>
#include <vector>

namespace velmora {
namespace {

// One service with the operations the page may call on it. The views own no text, so entries must
// refer to strings that live as long as the table, as literals do.
struct Group {
  std::string_view plugin;
  std::vector<std::string_view> operations;
};

// Granted to window `main`. The core groups are this shell's default sets.
const std::vector<Group> kGranted = {
    Group{"app",
          {"name", "version", "identifier", "shell_version", "bundle_type", "register_listener", "remove_listener"}},
    Group{"event", {"emit", "emit_to", "listen", "unlisten"}},
    Group{"window",
          {"title", "inner_size", "outer_size", "scale_factor", "is_visible", "is_focused", "is_maximized",
           "is_minimized", "is_fullscreen", "is_resizable", "is_decorated"}},
    Group{"webview", {"get_all_webviews", "webview_position", "webview_size"}},
    Group{"path",
          {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
    Group{"resource", {"close"}},
    Group{"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    Group{"menu", {"new", "append", "popup", "items"}},
    Group{"tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_tooltip"}},
    Group{"http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}},
    Group{"notification",
          {"is_permission_granted", "request_permission", "notify", "show", "batch", "cancel", "get_pending",
           "get_active", "remove_active", "create_channel", "delete_channel", "list_channels", "register_action_types",
           "register_listener", "remove_listener", "permission_state", "check_permissions"}},
    Group{"opener", {"open"}},
    Group{"store",
          {"load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys", "values", "entries", "length",
           "reload", "save"}},
};

// Services this shell knows of whose page operations are never granted: every operation of
// theirs is refused as not allowed rather than unknown.
constexpr std::array<std::string_view, 4> kDeniedPlugins = {"log", "fs", "shell", "process"};

// Operations of granted services that stay refused.
constexpr std::array<std::string_view, 2> kDeniedOperations = {"opener|open_path", "opener|reveal_item_in_dir"};

}  // namespace

// "plugin:opener|open" splits into "opener" and "open" and is granted. "plugin:opener|open_path"
// misses the grant table but is in kDeniedOperations, so it is not allowed. "plugin:opener|other"
// is in no table and stays unknown. Matching is exact, letter case included.
Permission check_permission(std::string_view command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!command.starts_with(kPrefix)) return Permission::kUnknown;
  std::string_view rest = command.substr(kPrefix.size());
  std::size_t bar = rest.find('|');
  // A missing bar, an empty service name or an empty operation is unknown even for a denied
  // service: "plugin:fs|" never reaches the tables.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return Permission::kUnknown;
  std::string_view plugin = rest.substr(0, bar);
  // Only the first bar splits, so a further one stays part of the operation and "opener|open|x"
  // does not match "open".
  std::string_view operation = rest.substr(bar + 1);

  // A grant wins because it returns before the deny lists are read. To withdraw an operation, take
  // it out of kGranted; adding it to a deny list alone has no effect.
  for (const Group& g : kGranted) {
    if (g.plugin != plugin) continue;
    if (std::find(g.operations.begin(), g.operations.end(), operation) != g.operations.end()) {
      return Permission::kGranted;
    }
  }
  // A denied service is matched by name alone, whatever the operation, while a denied operation is
  // compared with the whole "service|operation" text.
  if (std::find(kDeniedPlugins.begin(), kDeniedPlugins.end(), plugin) != kDeniedPlugins.end() ||
      std::find(kDeniedOperations.begin(), kDeniedOperations.end(), rest) != kDeniedOperations.end()) {
    return Permission::kNotAllowed;
  }
  return Permission::kUnknown;
}

// Expects a permission other than kGranted, since everything but kUnknown gets the "not allowed"
// wording, such as "command plugin:fs|read not allowed for window main".
std::string refusal_text(std::string_view command, Permission permission) {
  if (permission == Permission::kUnknown) return "unknown command " + std::string(command);
  return "command " + std::string(command) + " not allowed for window " + std::string(kWindowLabel);
}

}  // namespace velmora
