/*
 * Decides which requests may reach the bridge and fits the injected script with what it needs to
 * be let in. A BridgeGate holds one key, of the kind make_bridge_key draws from the kernel;
 * prepare_core writes it with the accepted origins into the script's source, and check compares
 * the key a request brings with that same one. check looks at the request's head alone and returns
 * a verdict, leaving the dispatch, the preflight answer or the refusal to its caller.
 */
#include "bridge_gate.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "origins.h"

namespace velmora {
namespace {

// The quotes and brackets belong to the placeholders, so a whole script literal gives way to the
// JSON text put in its place.
constexpr std::string_view kKeyPlaceholder = "'__VELMORA_BRIDGE_KEY__'";
constexpr std::string_view kOriginsPlaceholder = "['__VELMORA_BRIDGE_ORIGINS__']";

// Compares without leaving the position of the first difference in the time it takes.
bool same_key(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

bool replace_once(std::string& text, std::string_view what, std::string_view with) {
  std::size_t at = text.find(what);
  if (at == std::string::npos) return false;
  text.replace(at, what.size(), with);
  return true;
}

IpcVerdict refuse(int status, std::string message) {
  return IpcVerdict{IpcVerdict::Kind::kRefuse, status, std::move(message), ""};
}

}  // namespace

std::string make_bridge_key() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // A signal may interrupt the call and fewer bytes than asked may come back, so the loop asks
    // for the rest until all 32 are there.
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "velmora-agent: fatal: no random bytes for the bridge key: %s\n", std::strerror(errno));
      std::exit(1);
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High four bits first: the byte 0xa7 becomes "a7".
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

BridgeGate::BridgeGate(std::string key, std::string dev_origin)
    : key_(std::move(key)), dev_origin_(std::move(dev_origin)) {}

IpcVerdict BridgeGate::check(const IpcHead& head) const {
  if (head.host != "localhost") return refuse(404, "the bridge lives at velmora://localhost/ipc/");
  // The page's own calls are same-origin (WebKit sends no Origin, or the own one); the development
  // server's page calls across origins. Every other origin is refused, preflights included.
  std::string cors;
  if (!head.origin.empty() && head.origin != kOwnOrigin) {
    if (dev_origin_.empty() || head.origin != dev_origin_) return refuse(403, std::string(kBridgeRefused));
    cors = dev_origin_;
  }
  // A browser's preflight does not carry the key header, so it has to be answered before the key
  // is compared.
  if (head.method == "OPTIONS") return IpcVerdict{IpcVerdict::Kind::kPreflight, 204, "", cors};
  // Two empty strings compare equal, so without the first test an empty key_ would admit requests
  // that bring no key.
  if (key_.empty() || !same_key(head.key, key_)) {
    IpcVerdict v = refuse(403, std::string(kBridgeRefused));
    // The origin has passed by now, so the development page may read why it was refused.
    v.cors_origin = cors;
    return v;
  }
  if (head.method != "POST") {
    IpcVerdict v = refuse(400, "bridge calls are POST requests");
    v.cors_origin = cors;
    return v;
  }
  return IpcVerdict{IpcVerdict::Kind::kDispatch, 200, "", cors};
}

Result<std::string> BridgeGate::prepare_core(std::string_view source) const {
  nlohmann::json origins = nlohmann::json::array({kOwnOrigin});
  if (!dev_origin_.empty()) origins.push_back(dev_origin_);
  std::string out(source);
  if (!replace_once(out, kKeyPlaceholder, nlohmann::json(key_).dump()) ||
      !replace_once(out, kOriginsPlaceholder, origins.dump())) {
    return fail("the bridge core has no place for the launch key and its origins");
  }
  return out;
}

std::vector<std::string> BridgeGate::script_patterns() const {
  std::vector<std::string> patterns{std::string(kOwnOrigin) + "/*"};
  if (!dev_origin_.empty()) {
    // WebKit's patterns name no port; the bridge core itself checks the exact origin.
    std::string origin = dev_origin_;
    std::size_t port = origin.find(':', origin.find("://") + 3);
    patterns.push_back(origin.substr(0, port) + "/*");
  }
  return patterns;
}

}  // namespace velmora
