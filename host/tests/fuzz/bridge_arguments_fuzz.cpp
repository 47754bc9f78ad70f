// Fuzz target: the bridge's argument parsing, from the body of a call to the service that reads
// it. The first input byte picks a command, the second the body's content type, the rest is the
// body. Services that stay inside the process are used (store, app metadata, the HTTP client's
// request-record parsing with an allow-list that admits nothing, and an echo that prints what it
// got); every call must be answered exactly once, and every JSON answer must parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "app_service.h"
#include "bridge.h"
#include "http_service.h"
#include "store_service.h"

namespace {

using velmora::Json;

class EchoService final : public velmora::Service {
 public:
  void call(const velmora::Invocation& inv, const velmora::Responder& respond) override {
    if (inv.is_raw) return respond.resolve_bytes(inv.raw);
    respond.resolve(inv.args);
  }
};

constexpr std::string_view kCommands[] = {
    "plugin:store|load",   "plugin:store|set",  "plugin:store|get",    "plugin:store|entries",
    "plugin:store|delete", "plugin:http|fetch", "plugin:app|name",     "plugin:window|title",
    "plugin:fs|read_file", "plugin:event|emit", "plugin:store|values", "plugin:http|fetch_everything",
};
constexpr std::string_view kTypes[] = {"application/json", velmora::kPartsType, "application/octet-stream"};

velmora::HttpService& http() {
  // Never started: a request record that parses is refused by the allow-list, so nothing is sent.
  static velmora::HttpService service({velmora::AllowList({}), {}});
  return service;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);  // refusals are expected by the thousand
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view command = kCommands[data[0] % std::size(kCommands)];
  std::string_view type = kTypes[data[1] % std::size(kTypes)];
  std::string body(reinterpret_cast<const char*>(data + 2), size - 2);

  velmora::Bridge bridge;
  velmora::StoreService store;
  velmora::AppService app(velmora::Identity{}, "fuzz");
  EchoService echo;
  bridge.add_service("store", &store);
  bridge.add_service("http", &http());
  bridge.add_service("app", &app);
  bridge.add_service("event", &echo);
  bridge.add_service("window", &echo);

  // A store to write into, so that set/get reach the values and not only the handle check.
  int answers = 0;
  velmora::Responder loaded("plugin:store|load", [&](velmora::Reply) {});
  bridge.dispatch("plugin:store|load", "application/json", R"({"path":"fuzz.json"})", loaded);

  {
    velmora::Responder respond(std::string(command), [&](velmora::Reply reply) {
      ++answers;
      if (reply.content_type == "application/json" &&
          Json::parse(reply.body, nullptr, /*allow_exceptions=*/false).is_discarded()) {
        std::abort();  // the bridge answered with something the page cannot read
      }
    });
    bridge.dispatch(command, type, std::move(body), respond);
  }
  if (answers != 1) std::abort();
  return 0;
}
