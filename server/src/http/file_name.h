// The names of uploaded files, checked once for every upload route before anything is stored:
// at most 255 bytes of UTF-8, no control characters, no path separators, no text-direction
// controls (a right-to-left override makes "invoice<RLO>fdp.exe" read as "invoiceexe.pdf"), not
// "." or "..". Names are kept and
// shown as given; this only refuses the ones no file system or screen should see. Pure.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace velmora::http {

inline constexpr size_t kMaxFileNameBytes = 255;

// Why the name is refused, as a sentence for the user; nothing when it is fine.
std::optional<std::string> file_name_problem(std::string_view name);

// Answers 400 INVALID_FILE_NAME in the service dialect and returns false when the name is refused.
bool check_file_name(std::string_view name, httplib::Response& res);

}  // namespace velmora::http
