// Argon2id password hashes in the PHC string form ($argon2id$v=19$m=…,t=…,p=…$salt$hash).
// Stateless; any thread. Hashing takes tens of milliseconds by design.
#pragma once

#include <string>

namespace velmora::auth {

std::string hash_password(const std::string& password);
bool verify_password(const std::string& password, const std::string& encoded);
// The check for a sign-in whose e-mail has no account: always false, at the cost of a real check
// (against a hash made once with the same parameters), so the answer's timing does not tell
// which e-mails are registered.
bool verify_password_of_nobody(const std::string& password);

}  // namespace velmora::auth
