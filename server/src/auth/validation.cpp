#include "auth/validation.h"

#include <algorithm>
#include <regex>

namespace velmora::auth {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

std::string normalise_email(const std::string& s) {
  std::string e = trim(s);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

bool valid_email(const std::string& email) {
  static const std::regex kForm(R"(^[^@\s"<>(),;:]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+$)");
  return email.size() <= 254 && std::regex_match(email, kForm);
}

}  // namespace velmora::auth
