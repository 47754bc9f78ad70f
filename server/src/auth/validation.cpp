/*
 * Brings e-mail addresses to one form and checks their shape.
 */
#include "auth/validation.h"

#include <regex>

#include "util/text.h"

namespace velmora::auth {

std::string normalise_email(const std::string& s) { return to_lower(trim(s)); }

bool valid_email(const std::string& email) {
  static const std::regex kForm(
      R"(^[^@\s"<>(),;:]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+$)");
  return email.size() <= 254 && std::regex_match(email, kForm);
}

}  // namespace velmora::auth
