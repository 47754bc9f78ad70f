// Who may reach the bridge. Only the app's own page may: the bridge core is injected into the main
// frame of window `main` on the shell's own origin, and it carries this launch's key in a request
// header (kKeyHeader) on every call. A no-cors request cannot carry that header, and a cors request
// with it needs a preflight that is answered only for the shell's own origins, so a foreign
// document can neither send the key nor learn it. Requests that fail the gate are refused before
// their body is read or any service sees them. Immutable after construction; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velmora/result.h"

namespace velmora {

inline constexpr std::string_view kKeyHeader = "X-Velmora-Bridge";
// What a bridge response lets the page's own origins send (the preflight's answer).
inline constexpr std::string_view kAllowedRequestHeaders = "Content-Type, X-Velmora-Bridge";
inline constexpr std::string_view kBridgeRefused = "the bridge answers only the page of window main";

// 32 random bytes from the kernel, as 64 hex digits. Fatal when the kernel has none to give.
std::string make_bridge_key();

// The head of one request to velmora://<host>/ipc/…
struct IpcHead {
  std::string_view method;  // "POST", "OPTIONS", ...
  std::string_view host;    // host of the request's URI
  std::string_view origin;  // the Origin header; empty when the request carried none
  std::string_view key;     // the kKeyHeader header; empty when absent
};

struct IpcVerdict {
  enum class Kind { kDispatch, kPreflight, kRefuse } kind = Kind::kRefuse;
  int status = 403;
  std::string message;      // the refusal's text
  std::string cors_origin;  // echoed as Access-Control-Allow-Origin; empty for the page's own origin
};

class BridgeGate {
 public:
  // `dev_origin`: the development server's origin under `make dev`, otherwise empty.
  BridgeGate(std::string key, std::string dev_origin);

  IpcVerdict check(const IpcHead& head) const;

  // The bridge core's source with this launch's key and the origins it may run on filled in.
  // Fails when the source lacks either placeholder, so the core can never go out without them.
  Result<std::string> prepare_core(std::string_view source) const;

  // URL patterns of the documents the injected scripts may run in.
  std::vector<std::string> script_patterns() const;

  const std::string& dev_origin() const { return dev_origin_; }

 private:
  std::string key_;
  std::string dev_origin_;
};

}  // namespace velmora
