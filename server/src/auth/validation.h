// Checks shared by the registration form and the registration dialogue.
#pragma once

#include <string>

namespace velmora::auth {

inline constexpr size_t kMinPasswordLength = 8;
inline constexpr size_t kMaxPasswordLength = 256;
inline constexpr size_t kMaxNameLength = 128;

std::string normalise_email(const std::string& s);  // trimmed, lower case
bool valid_email(const std::string& email);

}  // namespace velmora::auth
