/*
 * Turns passwords into self-describing Argon2id strings and checks them. The salt and cost
 * parameters are stored inside each string, so verification reads them from there and hashes made
 * under other constants still verify.
 */
#include "auth/passwords.h"

#include <argon2.h>

#include <stdexcept>
#include <vector>

#include "util/crypto.h"

namespace velmora::auth {
namespace {

// 19 MiB, two passes, one lane: the commonly recommended minimum for Argon2id.
constexpr uint32_t kMemoryKiB = 19456;
constexpr uint32_t kPasses = 2;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;

}  // namespace

std::string hash_password(const std::string& password) {
  std::string salt = crypto::random_bytes(kSaltLen);
  // The length includes the terminating zero, which is where the string returned below ends.
  size_t len = argon2_encodedlen(kPasses, kMemoryKiB, kLanes, kSaltLen, kHashLen, Argon2_id);
  std::vector<char> encoded(len);
  int rc = argon2id_hash_encoded(kPasses, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashLen, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) throw std::runtime_error(std::string("argon2: ") + argon2_error_message(rc));
  return std::string(encoded.data());
}

bool verify_password(const std::string& password, const std::string& encoded) {
  // A malformed stored hash gives false just as a wrong password does.
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

bool verify_password_of_nobody(const std::string& password) {
  // Initialised by the first call; concurrent first callers wait for it.
  static const std::string nobody = hash_password(crypto::random_hex(16));
  verify_password(password, nobody);
  return false;
}

}  // namespace velmora::auth
