/*
 * Binds a 32-byte key to a Sealer, which turns text into a prefixed hex string with AES-256-GCM
 * and back. The key is read from a file, created there when missing, or handed in directly; both
 * factory functions check its length, which seal and unseal rely on. File trouble and values that
 * cannot be opened are returned as Error, while a failing cipher during sealing or a failing
 * random generator throws.
 */
#include "util/sealer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "util/crypto.h"

namespace velmora::crypto {
namespace {

constexpr size_t kKeyLen = 32;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr std::string_view kPrefix = "sealed:v1:";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Nothing when there is no file; an error when it holds anything but a key.
Result<std::optional<std::string>> read_key(const std::string& path) {
  // With O_NOFOLLOW a symbolic link at the end of the path makes open() fail, and that is reported
  // as an error, not as a missing file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Only ENOENT counts as missing. A key file that exists but cannot be opened ends in an error
  // and does not lead to a new key.
  if (fd < 0 && errno == ENOENT) return std::optional<std::string>();
  if (fd < 0) return Error{"cannot read the key file " + path + ": " + std::strerror(errno)};
  struct stat st {};
  // Access bits for group or others, such as 0640 & 077 = 040, bring the mode back to 0600.
  // Working on the descriptor changes the very file that is read, even if the path is replaced
  // meanwhile.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  // The spare byte exposes a file longer than a key: the read then returns 33 and the length check
  // fails.
  char buf[kKeyLen + 1];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyLen)) return Error{"the key file " + path + " does not hold a key"};
  return std::optional<std::string>(std::string(buf, kKeyLen));
}

}  // namespace

Result<Sealer> Sealer::open_key_file(const std::string& path) {
  auto existing = read_key(path);
  if (!existing) return Error{existing.error()};
  // Two layers are opened here: the Result was checked for an error above, and the optional inside
  // is empty when there is no file.
  if (*existing) return Sealer(std::move(**existing));
  // Written under a private name, then linked into place: link() fails when another process
  // won the race, and then its key is the one to use.
  std::string key = random_bytes(kKeyLen);
  // Kept in the same directory, as a hard link needs both names on one file system.
  std::string temp = path + ".new-" + random_hex(6);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error{"cannot create the key file " + path + ": " + std::strerror(errno)};
  // A short write counts as failure, and fsync() comes before link() so the key's bytes are
  // flushed before others can find it by its final name.
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
  // The cleanup below may overwrite errno, and the EEXIST test needs the value link() left.
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (!written) return Error{"cannot write the key file " + path};
  if (linked != 0 && link_errno != EEXIST)
    return Error{"cannot create the key file " + path + ": " + std::strerror(link_errno)};
  if (linked != 0) {
    // Read again from the file so that both processes seal with the same key. It can be gone by
    // now, hence the check for an empty result.
    auto theirs = read_key(path);
    if (!theirs) return Error{theirs.error()};
    if (!*theirs) return Error{"the key file " + path + " vanished while it was made"};
    return Sealer(std::move(**theirs));
  }
  return Sealer(std::move(key));
}

Result<Sealer> Sealer::with_key(std::string key) {
  // The cipher takes 32 bytes from the key's pointer without knowing its length, so a wrong size
  // has to be stopped here.
  if (key.size() != kKeyLen) return Error{"a sealing key has 32 bytes"};
  return Sealer(std::move(key));
}

std::string Sealer::seal(std::string_view plaintext) const {
  // Must be new for each call, as a nonce repeated under one key undoes GCM's protection. It is
  // stored with the result because unsealing needs it.
  std::string nonce = random_bytes(kNonceLen);
  // GCM adds no padding, so the ciphertext is exactly as long as the plaintext.
  std::string out(plaintext.size(), '\0');
  unsigned char tag[kTagLen];
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The nonce length must be set before the nonce is given, and the tag can be fetched only after
  // the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key_), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag) != 1)
    throw std::runtime_error("cannot seal a secret");
  return std::string(kPrefix) + to_hex(nonce) + to_hex(out) +
         to_hex(std::string_view(reinterpret_cast<char*>(tag), kTagLen));
}

// substr() shortens its count for a text smaller than the prefix, so a short or empty text
// compares unequal and does not throw.
bool Sealer::looks_sealed(std::string_view text) { return text.substr(0, kPrefix.size()) == kPrefix; }

Result<std::string> Sealer::unseal(std::string_view text) const {
  if (!looks_sealed(text)) return Error{"not sealed"};
  auto raw = from_hex(text.substr(kPrefix.size()));
  // At least 12 + 16 bytes are needed; with fewer, the lengths computed below would wrap round.
  if (!raw || raw->size() < kNonceLen + kTagLen) return Error{"not sealed"};
  // The views cut from this point into `raw`, which must stay alive and unchanged until decryption
  // is done.
  std::string_view all(*raw);
  std::string_view nonce = all.substr(0, kNonceLen);
  // Copied, unlike the other two parts, because EVP_CIPHER_CTX_ctrl takes a pointer to non-const
  // data.
  std::string tag(all.substr(all.size() - kTagLen));
  std::string_view sealed = all.substr(kNonceLen, all.size() - kNonceLen - kTagLen);
  std::string out(sealed.size(), '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // A wrong key and an altered value both fail at the final tag check and give the same error; the
  // bytes in `out` are not handed on then.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key_), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, bytes(sealed),
                        static_cast<int>(sealed.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) != 1)
    return Error{"not sealed with this key"};
  return out;
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xff gives digits
  // 15 and 15, "ff".
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

// Capital digits are accepted although to_hex writes small ones. An empty text gives an empty
// string, not nothing.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace velmora::crypto
