// The name a file from the page is saved under: the last path part of the page's suggestion, with
// no control characters, no characters other desktops refuse in names (\ / : * ? " < > |), no
// leading dots or blanks, and at most kFileNameLimit bytes (the extension kept, the cut on a
// character boundary); "download" when nothing is left. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kFileNameLimit = 120;

std::string safe_file_name(std::string_view suggested);

}  // namespace velmora
