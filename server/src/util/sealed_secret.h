// Secrets kept in the database sealed by a key that lives beside it in a file only the server's
// user can read: AES-256-GCM, so a copy of the database alone (a backup, a support bundle)
// reveals nothing and a tampered value is refused. Stateless; any thread.
#pragma once

#include <optional>
#include <string>

namespace velmora::crypto {

// The 32-byte key in `path`, created with mode 0600 when missing (atomically: concurrent
// processes on one data directory end up with the same key). Throws when the file exists but is
// not a key, or cannot be created.
std::string load_or_create_key_file(const std::string& path);

// "sealed:v1:" followed by the hex of nonce, ciphertext and tag.
std::string seal(const std::string& key, const std::string& plaintext);
// The plaintext, or nothing when `text` is not sealed by this key (or was altered).
std::optional<std::string> unseal(const std::string& key, const std::string& text);
bool is_sealed(const std::string& text);

std::string to_hex(const std::string& bytes);
// Nothing unless `hex` is an even number of hexadecimal digits.
std::optional<std::string> from_hex(const std::string& hex);

}  // namespace velmora::crypto
