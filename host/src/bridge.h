// The native end of the page's bridge: a command name and its argument bytes come in, exactly one
// reply goes out. The bridge checks every command against the permission table, parses the
// arguments and hands them to the service registered for the command's plugin. Replies may come
// from any thread; the transport (shell.cpp) carries them back to the GTK main loop.
// Services are borrowed and must outlive the bridge. dispatch() is called on one thread only.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "velmora/result.h"

namespace velmora {

using Json = nlohmann::json;

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;

  static Reply json(const Json& value);
  static Reply bytes(std::string data);
  static Reply error(std::string_view message, int status = 400);
};

// Delivers one reply. Copies share one state: the first call wins and later calls are ignored;
// when the last copy goes away unanswered it answers with an error, so a request can never be
// left hanging. Thread-safe.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder(std::string command, Sink sink);

  void resolve(const Json& value) const { send(Reply::json(value)); }
  void resolve_bytes(std::string data) const { send(Reply::bytes(std::move(data))); }
  void reject(std::string_view message, int status = 400) const { send(Reply::error(message, status)); }
  void send(Reply reply) const;
  bool answered() const;
  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string operation;  // the part after "|"
  Json args;              // an object; {} when the page sent nothing; byte values are Json binaries
  std::string raw;        // the body as sent, for application/octet-stream calls
  bool is_raw = false;
};

// Bodies of bridge calls:
// - application/json: the arguments.
// - application/octet-stream: raw bytes, the whole argument.
// - kPartsType: arguments that hold bytes. A 4-byte big-endian length and the JSON arguments, in
//   which each byte value stands as {"$bytes": n}; then, for n = 0, 1, ..., a 4-byte big-endian
//   length and the bytes of part n. The bridge hands each such value to the service as a Json
//   binary holding the part's bytes, so bytes never travel as numbers or base64.
inline constexpr std::string_view kPartsType = "application/x-velmora-parts";

// Arguments nest at most this deep; deeper bodies are refused before they are parsed, so no
// service ever copies, walks or prints a value deep enough to exhaust the stack.
inline constexpr std::size_t kMaxArgumentDepth = 512;

// Parses one body of a bridge call as its content type says. Fails with a message that says what
// is wrong with the body (not JSON, nested too deep, a truncated frame, a missing part).
Result<Json> parse_arguments(std::string_view content_type, std::string_view body);

class Service {
 public:
  virtual ~Service() = default;
  // Called on the bridge's thread. Must answer through `respond` once, now or later, from any thread.
  // May throw std::exception for malformed arguments; the bridge answers with its message.
  virtual void call(const Invocation& invocation, const Responder& respond) = 0;
};

// A malformed argument: thrown by the helpers below, answered by the bridge as an error.
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
const Json& require_field(const Json& args, std::string_view name);
std::string require_string(const Json& args, std::string_view name);
std::uint64_t require_handle(const Json& args, std::string_view name);

class Bridge {
 public:
  void add_service(std::string plugin, Service* service) { services_[std::move(plugin)] = service; }

  void dispatch(std::string_view command, std::string_view content_type, std::string body,
                const Responder& respond) const;

 private:
  std::map<std::string, Service*, std::less<>> services_;
};

// "<cmd> is not supported by this shell": for granted commands the shell does not implement.
std::string not_supported_text(std::string_view command);

}  // namespace velmora
