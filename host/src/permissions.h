// What the page in window `main` may invoke over the bridge. Checked by the bridge before any
// service sees a command. The table is static data; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

enum class Permission {
  kGranted,
  kNotAllowed,  // a command this shell knows (log, file system, programs...) but does not grant
  kUnknown,     // no service of this shell has such a command
};

Permission check_permission(std::string_view command);

// The refusal text for a command that is not granted, naming the command.
std::string refusal_text(std::string_view command, Permission permission);

inline constexpr std::string_view kWindowLabel = "main";

}  // namespace velmora
