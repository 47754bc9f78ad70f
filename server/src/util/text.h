// Small text helpers every room uses: trimming blanks, ASCII lower case, HTML escaping. Pure
// functions.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Without leading and trailing white space (spaces, tabs, line breaks).
std::string trim(std::string_view text);
// ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string to_lower(std::string_view text);
// Text for an HTML element or a quoted attribute: & < > " and ' as character references.
std::string html_escape(std::string_view text);

}  // namespace velmora
