// The link opener's own rule for what it hands to the desktop: an address that begins with
// "mailto:", "tel:", "http://" or "https://", then at least one word character, then at least
// one more character (not a line break). Pure; any thread.
#pragma once

#include <string_view>

namespace velmora {

bool opener_allows(std::string_view target);

}  // namespace velmora
