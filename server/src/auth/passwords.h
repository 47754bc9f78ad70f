// Argon2id password hashes in the PHC string form ($argon2id$v=19$m=…,t=…,p=…$salt$hash).
// Stateless; any thread. Hashing takes tens of milliseconds by design.
#pragma once

#include <string>

namespace velmora::auth {

std::string hash_password(const std::string& password);
bool verify_password(const std::string& password, const std::string& encoded);

}  // namespace velmora::auth
