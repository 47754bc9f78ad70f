/*
 * Decides whether an uploaded file's name is acceptable and turns a refusal into a 400 answer. The
 * name is walked one decoded code point at a time, so the character rules apply to characters
 * rather than raw bytes, and the first broken rule picks the sentence the user gets.
 */
#include "http/file_name.h"

#include "http/http_util.h"

namespace velmora::http {
namespace {

constexpr const char* kRename = " Rename the file and try again.";

// The code point at `i` (advancing `i`), or -1 when the bytes there are not UTF-8 (overlong
// forms and surrogates included).
long next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) return -1;
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three extra
  // bytes. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
  long cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d >> 6) != 0x2) return -1;
    cp = (cp << 6) | (d & 0x3F);
  }
  static const long kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // Bytes C0 AF would decode to 0x2F, a slash, but two-byte forms start at 0x80, so they are
  // refused here.
  if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += extra + 1;
  return cp;
}

bool is_direction_control(long cp) {
  return cp == 0x200E || cp == 0x200F || cp == 0x061C || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::optional<std::string> file_name_problem(std::string_view name) {
  if (name.empty()) return std::string("The file has no name.") + kRename;
  if (name.size() > kMaxFileNameBytes)
    return "The file name is too long: at most " + std::to_string(kMaxFileNameBytes) + " bytes." + kRename;
  if (name == "." || name == "..") return std::string("\"") + std::string(name) + "\" is not a file name." + kRename;
  for (size_t i = 0; i < name.size();) {
    long cp = next_code_point(name, i);
    // On failure `i` has not moved, so the loop must end here.
    if (cp < 0) return std::string("The file name is not readable text (UTF-8).") + kRename;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
      return std::string("The file name contains control characters.") + kRename;
    if (cp == '/' || cp == '\\') return std::string("The file name contains / or \\, which are not allowed.") + kRename;
    if (is_direction_control(cp))
      return std::string("The file name contains text-direction marks, which can disguise its type.") + kRename;
  }
  return std::nullopt;
}

bool check_file_name(std::string_view name, httplib::Response& res) {
  auto problem = file_name_problem(name);
  if (!problem) return true;
  service_error(res, 400, *problem, "INVALID_FILE_NAME");
  return false;
}

}  // namespace velmora::http
