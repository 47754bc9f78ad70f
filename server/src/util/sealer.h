// The one sealer of secrets kept at rest (the token signing key, integration credentials):
// AES-256-GCM under the key in the data directory's `secret.key`, a file only the server's user
// can read, so a copy of the database alone (a backup, a support bundle) reveals nothing and a
// tampered value is refused. Built once by the composition root and handed to whoever stores
// secrets; immutable, so any thread may use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "velmora/result.h"

namespace velmora::crypto {

class Sealer {
 public:
  // The 32-byte key in `path`, created with mode 0600 when missing (atomically: concurrent
  // processes on one data directory end up with the same key). An error when the file exists but
  // holds no key, or cannot be created.
  static Result<Sealer> open_key_file(const std::string& path);
  // Any 32 bytes; the key the file would hold.
  static Result<Sealer> with_key(std::string key);

  // "sealed:v1:" followed by the hex of nonce, cipher text and tag; a fresh nonce every time.
  std::string seal(std::string_view plaintext) const;
  // The plaintext; an error when `text` is not sealed by this key, or was altered.
  Result<std::string> unseal(std::string_view text) const;
  // Whether `text` has the sealed form (whichever key sealed it).
  static bool looks_sealed(std::string_view text);

 private:
  explicit Sealer(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// Lower-case hex of the bytes, and back (nothing unless an even number of hex digits).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace velmora::crypto
