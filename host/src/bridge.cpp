#include "bridge.h"

#include <spdlog/spdlog.h>

#include <atomic>

#include "permissions.h"

namespace velmora {

Reply Reply::json(const Json& value) { return Reply{200, "application/json", value.dump()}; }

Reply Reply::bytes(std::string data) { return Reply{200, "application/octet-stream", std::move(data)}; }

Reply Reply::error(std::string_view message, int status) {
  return Reply{status, "application/json", Json{{"error", message}}.dump()};
}

struct Responder::State {
  std::string command;
  Sink sink;
  std::atomic<bool> done{false};

  State(std::string c, Sink s) : command(std::move(c)), sink(std::move(s)) {}
  ~State() {
    if (!done.exchange(true)) sink(Reply::error("command " + command + " ended without an answer", 500));
  }
};

Responder::Responder(std::string command, Sink sink)
    : state_(std::make_shared<State>(std::move(command), std::move(sink))) {}

void Responder::send(Reply reply) const {
  if (state_->done.exchange(true)) return;
  state_->sink(std::move(reply));
}

bool Responder::answered() const { return state_->done.load(); }

const std::string& Responder::command() const { return state_->command; }

std::string not_supported_text(std::string_view command) {
  return std::string(command) + " is not supported by this shell";
}

const Json& require_field(const Json& args, std::string_view name) {
  if (!args.is_object()) throw ArgumentError("arguments must be an object");
  auto it = args.find(name);
  if (it == args.end()) throw ArgumentError("missing field `" + std::string(name) + "`");
  return *it;
}

std::string require_string(const Json& args, std::string_view name) {
  const Json& v = require_field(args, name);
  if (!v.is_string()) throw ArgumentError("`" + std::string(name) + "` must be a string");
  return v.get<std::string>();
}

std::uint64_t require_handle(const Json& args, std::string_view name) {
  const Json& v = require_field(args, name);
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    throw ArgumentError("`" + std::string(name) + "` must be a non-negative integer");
  }
  return v.get<std::uint64_t>();
}

void Bridge::dispatch(std::string_view command, std::string_view content_type, std::string body,
                      const Responder& respond) const {
  Permission permission = check_permission(command);
  if (permission != Permission::kGranted) {
    spdlog::warn("bridge: refused {}", command);
    respond.reject(refusal_text(command, permission), permission == Permission::kUnknown ? 404 : 403);
    return;
  }
  std::string_view plugin = command.substr(7, command.find('|') - 7);
  auto it = services_.find(plugin);
  if (it == services_.end()) {
    respond.reject(not_supported_text(command), 501);
    return;
  }

  Invocation inv;
  inv.operation = std::string(command.substr(command.find('|') + 1));
  if (content_type.starts_with("application/octet-stream")) {
    inv.is_raw = true;
    inv.raw = std::move(body);
    inv.args = Json::object();
  } else if (body.empty()) {
    inv.args = Json::object();
  } else {
    inv.args = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (inv.args.is_discarded()) {
      respond.reject("invalid arguments for " + std::string(command) + ": the body is not JSON");
      return;
    }
    if (inv.args.is_null()) inv.args = Json::object();
  }

  try {
    it->second->call(inv, respond);
  } catch (const std::exception& e) {
    // Malformed arguments surface here (ours or the JSON library's type errors).
    respond.reject("invalid arguments for " + std::string(command) + ": " + e.what());
  }
}

}  // namespace velmora
