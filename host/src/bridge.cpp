/*
 * Turns a named command and its body into a call on a registered service and carries one answer
 * back through a sink. dispatch checks the permission first, picks the service from the command,
 * decodes the body and hands over an Invocation; a refusal or decoding failure becomes a
 * rejection. Copies of a Responder share one State, whose atomic flag lets a single reply through
 * and whose destructor answers if nobody did. The require functions report bad arguments by
 * throwing, which dispatch catches while the service's call is running.
 */
#include "bridge.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <vector>

#include "permissions.h"

namespace velmora {

namespace {

// Text from outside may hold bytes that are not UTF-8; the writer repairs them instead of
// throwing on whichever thread is answering.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Reply Reply::json(const Json& value) { return Reply{200, "application/json", json_text(value)}; }

Reply Reply::bytes(std::string data) { return Reply{200, "application/octet-stream", std::move(data)}; }

Reply Reply::error(std::string_view message, int status) {
  return Reply{status, "application/json", json_text(Json{{"error", message}})};
}

struct Responder::State {
  std::string command;
  Sink sink;
  std::atomic<bool> done{false};

  State(std::string c, Sink s) : command(std::move(c)), sink(std::move(s)) {}
  ~State() {
    // Runs when the last Responder copy is dropped, on whichever thread that happens; an
    // unanswered command still gets a 500 instead of silence.
    if (!done.exchange(true)) sink(Reply::error("command " + command + " ended without an answer", 500));
  }
};

Responder::Responder(std::string command, Sink sink)
    : state_(std::make_shared<State>(std::move(command), std::move(sink))) {}

void Responder::send(Reply reply) const {
  // exchange sets the flag and reads its old value in one step, so of two threads answering at
  // once only one reaches the sink.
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
  // A non-negative value stored as signed is accepted too; without the sign check, -1 would
  // convert to 18446744073709551615.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    throw ArgumentError("`" + std::string(name) + "` must be a non-negative integer");
  }
  return v.get<std::uint64_t>();
}

namespace {

// True when arrays and objects in `text` nest deeper than `limit`. Brackets inside strings do not
// count; anything else malformed is left for the parser to refuse.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  // With a limit of 2, "[[1]]" passes and "[[[" is refused at its third bracket, without reading
  // further.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so an escaped quote does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Result<Json> parse_json(std::string_view text) {
  // Checked before parsing because take_parts later recurses once per level, so this limit also
  // bounds its stack use.
  if (nests_deeper_than(text, kMaxArgumentDepth)) {
    return fail("the arguments nest deeper than " + std::to_string(kMaxArgumentDepth) + " levels");
  }
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("the body is not JSON");
  return value;
}

bool read_length(std::string_view body, std::size_t& at, std::size_t& length) {
  // Callers keep at no greater than body.size(); otherwise this unsigned subtraction would wrap
  // and the check would pass.
  if (body.size() - at < 4) return false;
  length = 0;
  // Most significant byte first: 00 00 01 02 gives 258. Afterwards at stands on the first payload
  // byte.
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(body[at++]);
  return body.size() - at >= length;
}

// Replaces every {"$bytes": n} in `value` by part n. The depth is bounded by the parse.
Status take_parts(Json& value, const std::vector<std::string_view>& parts) {
  if (value.is_object()) {
    // Only an object whose sole key is "$bytes" is a marker; one with further keys is walked like
    // any other object.
    if (value.size() == 1 && value.contains("$bytes")) {
      const Json& number = value["$bytes"];
      // The parser stores non-negative integers as unsigned, so -1, 1.5 and strings are refused
      // here, as is 2 when there are two parts.
      if (!number.is_number_unsigned() || number.get<std::uint64_t>() >= parts.size()) {
        return fail("binary part " + number.dump() + " is missing");
      }
      std::string_view part = parts[number.get<std::size_t>()];
      value = Json::binary(Json::binary_t::container_type(part.begin(), part.end()));
      return ok_status();
    }
  }
  if (value.is_object() || value.is_array()) {
    for (Json& item : value) {
      if (Status s = take_parts(item, parts); !s) return s;
    }
  }
  return ok_status();
}

Result<Json> parse_parts(std::string_view body) {
  std::size_t at = 0, length = 0;
  if (!read_length(body, at, length)) return fail("the framed body is truncated");
  Result<Json> args = parse_json(body.substr(at, length));
  if (!args) return args;
  at += length;
  std::vector<std::string_view> parts;
  // Each round consumes at least the four length bytes, so the loop ends. A zero length adds an
  // empty part that still takes up an index.
  while (at < body.size()) {
    if (!read_length(body, at, length)) return fail("the framed body is truncated");
    parts.push_back(body.substr(at, length));
    at += length;
  }
  if (Status s = take_parts(args.value(), parts); !s) return fail(s.error());
  return args;
}

}  // namespace

Result<Json> parse_arguments(std::string_view content_type, std::string_view body) {
  // The framed type is tested first, so an empty framed body is an error while an empty plain body
  // means no arguments.
  Result<Json> args = content_type.starts_with(kPartsType) ? parse_parts(body)
                      : body.empty()                       ? Result<Json>(Json::object())
                                                           : parse_json(body);
  if (args && args->is_null()) return Json(Json::object());
  return args;
}

void Bridge::dispatch(std::string_view command, std::string_view content_type, std::string body,
                      const Responder& respond) const {
  Permission permission = check_permission(command);
  if (permission != Permission::kGranted) {
    spdlog::warn("bridge: refused {}", command);
    respond.reject(refusal_text(command, permission), permission == Permission::kUnknown ? 404 : 403);
    return;
  }
  // Takes the text from index 7 up to the first '|': with the bar at index 10, three characters. A
  // granted command must have at least seven characters, or substr throws outside the try below.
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
    // Raw calls carry no named arguments; the empty object makes require_field report a missing
    // field rather than a wrong type.
    inv.args = Json::object();
  } else {
    Result<Json> args = parse_arguments(content_type, body);
    if (!args) {
      respond.reject("invalid arguments for " + std::string(command) + ": " + args.error());
      return;
    }
    inv.args = std::move(args.value());
    body = std::string();  // the parts are copies now; the frame can go
  }

  // Covers only the call itself: work a service finishes later on another thread has to handle its
  // own exceptions.
  try {
    it->second->call(inv, respond);
  } catch (const std::exception& e) {
    // Malformed arguments surface here (ours or the JSON library's type errors).
    respond.reject("invalid arguments for " + std::string(command) + ": " + e.what());
  }
}

}  // namespace velmora
