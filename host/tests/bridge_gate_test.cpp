// Who reaches the bridge: the gate's verdict per request head, the key filled into the bridge core,
// the documents the injected scripts run in, and what window main may show.
#include <gtest/gtest.h>

#include <set>

#include "bridge_gate.h"
#include "origins.h"

namespace velmora {
namespace {

// Same length and alphabet as the keys make_bridge_key returns (64 lowercase hex digits), so a
// refused row fails for its content or its length and not for an odd format.
const std::string kKey(64, 'a');
const std::string kDev = "http://localhost:5173";

// Runs one request head per row through a gate that has a key and no development origin. A
// dispatch needs the right host, POST, the exact key and an origin that is absent or the page's
// own; the rows break these conditions to show that the key alone does not suffice. The status
// tells the refusals apart: 404 for another host, 400 for a GET, 403 for a bad key or origin.
TEST(BridgeGate, OnlyTheOwnPageWithTheLaunchKeyIsDispatched) {
  using Kind = IpcVerdict::Kind;
  struct Case {
    const char* name;
    const char* method;
    const char* host;
    const char* origin;
    std::string key;
    Kind kind;
    int status;
    // Expected cors_origin. It is empty in every row, even when the page names its own origin,
    // because a page calling its own origin needs no CORS answer.
    const char* cors;
  } cases[] = {
      {"own page, no Origin", "POST", "localhost", "", kKey, Kind::kDispatch, 200, ""},
      {"own page, own Origin", "POST", "localhost", "velmora://localhost", kKey, Kind::kDispatch, 200, ""},
      {"no-cors POST without the key", "POST", "localhost", "", "", Kind::kRefuse, 403, ""},
      {"opaque origin without the key", "POST", "localhost", "null", "", Kind::kRefuse, 403, ""},
      {"opaque origin with the key", "POST", "localhost", "null", kKey, Kind::kRefuse, 403, ""},
      {"a wrong key", "POST", "localhost", "", std::string(64, 'b'), Kind::kRefuse, 403, ""},
      {"a key one character short", "POST", "localhost", "", std::string(63, 'a'), Kind::kRefuse, 403, ""},
      {"a foreign origin with the key", "POST", "localhost", "http://127.0.0.1:8787", kKey, Kind::kRefuse, 403, ""},
      {"a foreign preflight", "OPTIONS", "localhost", "http://127.0.0.1:8787", "", Kind::kRefuse, 403, ""},
      {"the dev origin outside make dev", "POST", "localhost", "http://localhost:5173", kKey, Kind::kRefuse, 403, ""},
      {"another host of the scheme", "POST", "evil", "", kKey, Kind::kRefuse, 404, ""},
      {"a GET with the key", "GET", "localhost", "", kKey, Kind::kRefuse, 400, ""},
      {"the own preflight", "OPTIONS", "localhost", "", "", Kind::kPreflight, 204, ""},
  };
  BridgeGate gate(kKey, "");
  for (const Case& c : cases) {
    IpcVerdict v = gate.check(IpcHead{c.method, c.host, c.origin, c.key});
    EXPECT_EQ(v.kind, c.kind) << c.name;
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.cors_origin, c.cors) << c.name;
    // Only the 403 refusals must share the one message, so a caller can't learn from it whether
    // the key or the origin was wrong. The texts for 404 and 400 are left open here.
    if (c.kind == Kind::kRefuse && c.status == 403) {
      EXPECT_EQ(v.message, kBridgeRefused) << c.name;
    }
  }
}

// With a development origin set, its preflight passes with an empty key, but the POST that follows
// still has to carry the key. Both verdicts hand the origin back in cors_origin, since the browser
// withholds a cross-origin answer that doesn't name it.
TEST(BridgeGate, TheDevelopmentServerCallsAcrossOriginsWithTheKey) {
  BridgeGate gate(kKey, kDev);
  IpcVerdict preflight = gate.check({"OPTIONS", "localhost", kDev, ""});
  EXPECT_EQ(preflight.kind, IpcVerdict::Kind::kPreflight);
  EXPECT_EQ(preflight.cors_origin, kDev);
  IpcVerdict call = gate.check({"POST", "localhost", kDev, kKey});
  EXPECT_EQ(call.kind, IpcVerdict::Kind::kDispatch);
  EXPECT_EQ(call.cors_origin, kDev);
  EXPECT_EQ(gate.check({"POST", "localhost", kDev, ""}).kind, IpcVerdict::Kind::kRefuse);
  // The origin has to match as a whole: this one differs only in the port, and the next begins
  // with the full development origin, so a prefix comparison would accept it.
  EXPECT_EQ(gate.check({"POST", "localhost", "http://localhost:5174", kKey}).kind, IpcVerdict::Kind::kRefuse);
  EXPECT_EQ(gate.check({"POST", "localhost", "http://localhost:5173.evil.example", kKey}).kind,
            IpcVerdict::Kind::kRefuse);
}

// The empty key sent here equals the empty key the gate holds, so a bare equality test would
// dispatch the call. An unset key has to refuse instead.
TEST(BridgeGate, AGateWithoutAKeyDispatchesNothing) {
  BridgeGate gate("", "");
  EXPECT_EQ(gate.check({"POST", "localhost", "", ""}).kind, IpcVerdict::Kind::kRefuse);
}

TEST(BridgeGate, KeysAreFreshEveryLaunch) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    std::string key = make_bridge_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // The set drops duplicates, so it reaches size 8 below only if the eight keys all differ.
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(BridgeGate, TheCoreGetsTheKeyAndItsOrigins) {
  const std::string core = "const key = '__VELMORA_BRIDGE_KEY__';\nconst origins = ['__VELMORA_BRIDGE_ORIGINS__'];\n";
  Result<std::string> release = BridgeGate(kKey, "").prepare_core(core);
  ASSERT_TRUE(release.ok());
  EXPECT_EQ(*release, "const key = \"" + kKey + "\";\nconst origins = [\"velmora://localhost\"];\n");
  Result<std::string> dev = BridgeGate(kKey, kDev).prepare_core(core);
  ASSERT_TRUE(dev.ok());
  EXPECT_NE(dev->find(R"(["velmora://localhost","http://localhost:5173"])"), std::string::npos) << *dev;
  // A missing placeholder is an error, not a silent no-op: the first script lacks both, the second
  // has the key's but not the origins'.
  EXPECT_FALSE(BridgeGate(kKey, "").prepare_core("const key = 'none';").ok());
  EXPECT_FALSE(BridgeGate(kKey, "").prepare_core("const key = '__VELMORA_BRIDGE_KEY__';").ok());
}

TEST(BridgeGate, ScriptsRunOnlyOnTheOwnOrigins) {
  EXPECT_EQ(BridgeGate(kKey, "").script_patterns(), std::vector<std::string>{"velmora://localhost/*"});
  // The development pattern carries no port, so it is wider than the origin itself; ports are told
  // apart in check(). The extra parentheses keep the macro from splitting its arguments at the
  // comma inside the braces.
  EXPECT_EQ(BridgeGate(kKey, kDev).script_patterns(),
            (std::vector<std::string>{"velmora://localhost/*", "http://localhost/*"}));
}

// origin_of lowercases scheme and host, drops a port that is the scheme's default (80 for http,
// 443 for https) and keeps others such as 8443. A blob: URL yields the origin inside it. URLs
// without a usable origin, file: included, give an empty string.
TEST(Origins, OriginOfAUrl) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"velmora://localhost/index.html", "velmora://localhost"},
      {"VELMORA://LocalHost/", "velmora://localhost"},
      {"http://localhost:5173/src/main.tsx", "http://localhost:5173"},
      {"http://example.test:80/a", "http://example.test"},
      {"https://example.test:443/a", "https://example.test"},
      {"https://example.test:8443/a", "https://example.test:8443"},
      {"blob:velmora://localhost/0f6d3b0e", "velmora://localhost"},
      {"data:text/html,<p>hi</p>", ""},
      {"about:blank", ""},
      {"file:///etc/passwd", ""},
      {"not a url", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

TEST(Origins, WhatWindowMainMayShow) {
  using T = MainFrameTarget;
  struct Case {
    const char* url;
    const char* dev;
    T target;
  } cases[] = {
      {"velmora://localhost/index.html", "", T::kOwn},
      {"velmora://localhost/settings#/auth", "", T::kOwn},
      {"blob:velmora://localhost/0f6d3b0e", "", T::kOwn},
      {"http://localhost:5173/", "http://localhost:5173", T::kOwn},
      {"http://localhost:5173/", "", T::kSystemBrowser},
      {"http://localhost:5174/", "http://localhost:5173", T::kSystemBrowser},
      {"https://portal.example.test/account", "", T::kSystemBrowser},
      {"http://127.0.0.1:8787/attack.html", "", T::kSystemBrowser},
      {"HTTPS://Portal.Example.Test/", "", T::kSystemBrowser},
      {"velmora://evil/index.html", "", T::kRefused},
      {"velmora://localhost.evil/index.html", "", T::kRefused},
      {"data:text/html,<script>1</script>", "", T::kRefused},
      {"about:blank", "", T::kRefused},
      {"about:srcdoc", "", T::kRefused},
      {"file:///etc/passwd", "", T::kRefused},
      {"blob:http://127.0.0.1:8787/x", "", T::kRefused},
      {"javascript:alert(1)", "", T::kRefused},
      {"", "", T::kRefused},
  };
  for (const Case& c : cases) EXPECT_EQ(main_frame_target(c.url, c.dev), c.target) << c.url;
}

// The method counts as well as the URL: a foreign GET goes to the system browser, a foreign POST
// does not. A null method is treated like GET. about:blank may be navigated to, although
// main_frame_target refuses to show it in the main window.
TEST(Origins, NavigationsAreDecidedBeforeTheyLeave) {
  using V = NavigationVerdict;
  struct Case {
    const char* url;
    const char* method;
    V verdict;
  } cases[] = {
      {"velmora://localhost/index.html#/?q=hello", "GET", V::kAllow},
      {"blob:velmora://localhost/0d9c", "GET", V::kAllow},
      {"about:blank", "GET", V::kAllow},
      {"https://attacker.example/page", "GET", V::kSystemBrowser},
      {"http://127.0.0.1:9/x", nullptr, V::kSystemBrowser},
      // A form's POST is never sent anywhere, nor handed on.
      {"https://attacker.example/collect", "POST", V::kRefuse},
      {"data:text/html,<script>top.location='x'</script>", "GET", V::kRefuse},
      {"about:srcdoc", "GET", V::kRefuse},
      {"file:///etc/passwd", "GET", V::kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(navigation_verdict(c.url, c.method, ""), c.verdict) << c.url;
}

}  // namespace
}  // namespace velmora
