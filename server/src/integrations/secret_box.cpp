#include "integrations/secret_box.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "util/crypto.h"

namespace velmora::integrations {
namespace {

constexpr std::string_view kPrefix = "enc:v1:";
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr const char* kSecretFields[] = {"clientSecret", "apiKey", "password"};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

Result<std::string> read_key(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error{"cannot read " + path};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::string key(kKeyBytes + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeyBytes)) return Error{path + " does not hold a 32-byte key"};
  key.resize(kKeyBytes);
  return key;
}

}  // namespace

Result<SecretBox> SecretBox::open(const std::string& key_path) {
  int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::string key = crypto::random_bytes(kKeyBytes);
    bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      ::unlink(key_path.c_str());
      return Error{"cannot write " + key_path};
    }
    return SecretBox(key);
  }
  if (errno != EEXIST) return Error{"cannot create " + key_path};
  auto key = read_key(key_path);
  if (!key) return Error{key.error()};
  return SecretBox(*key);
}

const SecretBox& SecretBox::for_data_dir(const std::string& data_dir) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<SecretBox>> boxes;
  std::lock_guard lock(mutex);
  auto& slot = boxes[data_dir];
  if (!slot) {
    auto box = open(data_dir + "/integrations.key");
    if (!box) throw std::runtime_error("integration credentials: " + box.error());
    slot = std::make_unique<SecretBox>(std::move(*box));
  }
  return *slot;
}

std::string SecretBox::seal(std::string_view plain) const {
  std::string nonce = crypto::random_bytes(kNonceBytes);
  std::string out(plain.size() + kTagBytes, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int total = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1)
    throw std::runtime_error("integration credentials: encryption failed");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, o + total + len) != 1)
    throw std::runtime_error("integration credentials: encryption failed");
  total += len;
  out.resize(static_cast<size_t>(total) + kTagBytes);
  return std::string(kPrefix) + crypto::base64url_encode(nonce + out);
}

Result<std::string> SecretBox::unseal(std::string_view sealed) const {
  if (sealed.substr(0, kPrefix.size()) != kPrefix) return Error{"not sealed"};
  std::string raw;
  if (!crypto::base64url_decode(sealed.substr(kPrefix.size()), raw) || raw.size() < kNonceBytes + kTagBytes)
    return Error{"not sealed"};
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  size_t n = raw.size() - kNonceBytes - kTagBytes;
  std::string plain(n, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  std::string tag = raw.substr(kNonceBytes + n);
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key_.data()),
                         bytes) != 1 ||
      EVP_DecryptUpdate(ctx.get(), p, &len, bytes + kNonceBytes, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), p + len, &len) != 1)
    return Error{"not sealed with this key"};
  return plain;
}

namespace {

// Calls `change` on every non-empty secret text of every entry of the list.
template <typename Change>
json each_secret(json list, Change change) {
  if (!list.is_array()) return list;
  for (json& entry : list) {
    if (!entry.is_object()) continue;
    for (const char* field : kSecretFields) {
      auto it = entry.find(field);
      if (it != entry.end() && it->is_string() && !it->get<std::string>().empty()) change(*it);
    }
  }
  return list;
}

}  // namespace

json seal_list(const SecretBox& box, json list) {
  return each_secret(std::move(list), [&box](json& field) {
    if (!box.is_sealed(field.get<std::string>())) field = box.seal(field.get<std::string>());
  });
}

json open_list(const SecretBox& box, json list) {
  return each_secret(std::move(list), [&box](json& field) {
    if (auto plain = box.unseal(field.get<std::string>())) field = *plain;
  });
}

namespace {

template <typename Change>
json change_setting(const std::string& key, const json& value, Change change) {
  if (key != kIntegrationsKey) return value;
  if (value.is_array()) return change(value);
  if (value.is_string()) {
    json decoded = json::parse(value.get<std::string>(), nullptr, false);
    if (decoded.is_array()) return change(decoded).dump();
  }
  return value;
}

}  // namespace

json sealed_setting(const std::string& data_dir, const std::string& key, const json& value) {
  return change_setting(key, value,
                        [&](const json& list) { return seal_list(SecretBox::for_data_dir(data_dir), list); });
}

json opened_setting(const std::string& data_dir, const std::string& key, const json& value) {
  return change_setting(key, value,
                        [&](const json& list) { return open_list(SecretBox::for_data_dir(data_dir), list); });
}

json masked_setting(const std::string& key, const json& value) {
  return change_setting(key, value,
                        [](const json& list) { return each_secret(list, [](json& field) { field = kMaskedSecret; }); });
}

}  // namespace velmora::integrations
