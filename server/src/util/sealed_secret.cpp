/*
 * Seals short texts with AES-256-GCM under a key the caller passes in, and provides that key from
 * a file it creates on first use. A sealed value is a fixed prefix and one run of hex, which
 * unseal splits again by the fixed lengths of nonce and tag. Key file trouble and a failing cipher
 * while sealing throw, whereas a value that cannot be opened gives nothing.
 */
#include "util/sealed_secret.h"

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
constexpr const char* kPrefix = "sealed:v1:";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<std::string> read_key(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte longer than a key, so a longer file reads as 33 bytes and is refused instead of being
  // cut to its first 32.
  char buf[kKeyLen + 1];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyLen)) throw std::runtime_error("the key file " + path + " does not hold a key");
  ::chmod(path.c_str(), 0600);
  return std::string(buf, kKeyLen);
}

}  // namespace

std::string load_or_create_key_file(const std::string& path) {
  if (auto key = read_key(path)) return *key;
  // Written under a private name, then linked into place: link() fails when another process
  // won the race, and then its key is the one to use.
  std::string key = random_bytes(kKeyLen);
  // The temporary file sits beside the final one because link() cannot cross file systems; the
  // random suffix keeps processes apart.
  std::string temp = path + ".new-" + random_hex(6);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create the key file " + path + ": " + std::strerror(errno));
  // The key is flushed to disk before the final name exists, so that name does not appear with a
  // partly written key behind it.
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
  // Saved at once, because unlink() may change errno.
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (!written) throw std::runtime_error("cannot write the key file " + path);
  if (linked != 0 && link_errno != EEXIST)
    throw std::runtime_error("cannot create the key file " + path + ": " + std::strerror(link_errno));
  // The key made here has sealed nothing yet, so it can be dropped for the one already in place.
  if (linked != 0) return *read_key(path);
  return key;
}

// `key` must hold 32 bytes, since the cipher reads that many from the pointer. Two calls with the
// same plaintext give different texts because of the nonce.
std::string seal(const std::string& key, const std::string& plaintext) {
  // A fresh nonce for each call is essential: GCM loses its protection when one repeats under the
  // same key.
  std::string nonce = random_bytes(kNonceLen);
  std::string out(plaintext.size(), '\0');
  unsigned char tag[kTagLen];
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The order is fixed: choose the cipher, set the nonce length, then give key and nonce. The tag
  // exists only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag) != 1)
    throw std::runtime_error("cannot seal a secret");
  // A 3-byte secret gives 10 + 24 + 6 + 32 = 72 characters.
  return kPrefix + to_hex(nonce) + to_hex(out) + to_hex(std::string(reinterpret_cast<char*>(tag), kTagLen));
}

// Searching from position 0 matches the prefix only at the start. It does not tell whether the
// rest is well formed or which key sealed it.
bool is_sealed(const std::string& text) { return text.rfind(kPrefix, 0) == 0; }

std::optional<std::string> unseal(const std::string& key, const std::string& text) {
  if (!is_sealed(text) || key.size() != kKeyLen) return std::nullopt;
  auto raw = from_hex(text.substr(std::strlen(kPrefix)));
  // The shortest valid value is a sealed empty text: 28 bytes, nonce and tag alone. The check also
  // keeps the subtractions below from wrapping round.
  if (!raw || raw->size() < kNonceLen + kTagLen) return std::nullopt;
  std::string nonce = raw->substr(0, kNonceLen);
  std::string tag = raw->substr(raw->size() - kTagLen);
  std::string sealed = raw->substr(kNonceLen, raw->size() - kNonceLen - kTagLen);
  std::string out(sealed.size(), '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The final step compares the tag set just before it, so the decrypted bytes are returned only
  // once they are authenticated.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(sealed.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) != 1)
    return std::nullopt;
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taken as unsigned char, since a negative char would index outside the digits.
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

std::optional<std::string> from_hex(const std::string& hex) {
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
    // Both digits are checked before use, as -1 marks a foreign character; "7f" gives 7 * 16 + 15
    // = 127.
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace velmora::crypto
