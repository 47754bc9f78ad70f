// The link opener's own rule for what it hands to the desktop: an address that begins with
// "mailto:", "tel:", "http://" or "https://", then at least one word character, then at least
// one more character (not a line break). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

bool opener_allows(std::string_view target);

// What the desktop is handed for an allowed target: a "mailto:" address keeps only its to, cc,
// subject and body fields (a mail program may read others, such as attach, as orders); every
// other address is unchanged.
std::string opener_address(std::string_view target);

}  // namespace velmora
