/*
 * Asks a chat model for a completion over HTTP and reads the answer as a stream of events.
 * complete sends the request with libcurl, which calls on_header for the status and on_body for
 * the bytes; on_body cuts these into lines, read_line takes the data out of each, and read_chunk
 * adds it to the ModelTurn. New text goes to the caller's sink as it arrives. The callbacks share
 * one StreamState on complete's stack and report through its flags, since all they can tell
 * libcurl is to go on or to stop.
 */
#include "model/completions.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "util/json_parse.h"

namespace velmora::model {

namespace {

using nlohmann::json;

constexpr size_t kMaxLine = 4u * 1024 * 1024;      // one event line; a longer one is not a chunk
constexpr size_t kMaxErrorBody = 64u * 1024;       // what is kept of an error answer
constexpr size_t kMaxToolArguments = 256u * 1024;  // one tool call's arguments

// For error messages: keeps the port but cuts user information, so "u:p@models:8080" gives
// "models:8080". A URL without "://" is read from its start.
std::string host_of(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = host.rfind('@');
  return at == std::string::npos ? host : host.substr(at + 1);
}

// Belongs to one call of complete. on_text is borrowed and must outlive the transfer; status stays
// 0 until a status line has been read.
struct StreamState {
  const TextSink* on_text = nullptr;
  ModelTurn turn;
  std::string pending;  // bytes after the last complete line
  std::string error_body;
  long status = 0;
  bool status_known = false;
  bool bad_chunk = false;
  bool stopped = false;  // the sink said stop
  bool saw_chunk = false;
};

void read_line(StreamState& state, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Each "data:" line is taken as one whole chunk; lines are not joined into larger events.
  if (line.rfind("data:", 0) != 0) return;  // comments, event names, ids, blank separators
  std::string data = line.substr(5);
  if (!data.empty() && data.front() == ' ') data.erase(0, 1);
  std::string delta;
  if (!read_chunk(data, state.turn, delta)) {
    state.bad_chunk = true;
    return;
  }
  state.saw_chunk = true;
  // Chunks without text, such as tool calls or usage, do not reach the sink.
  if (!delta.empty() && !(*state.on_text)(delta)) state.stopped = true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<StreamState*>(user);
  size_t bytes = size * count;
  if (!state.status_known) state.status_known = true;
  // The body of an error answer is kept for the message instead of being parsed. Past the limit
  // the rest is dropped, but the full count is still returned so that the transfer runs to its
  // end.
  if (state.status >= 400 || state.status == 0) {
    if (state.error_body.size() < kMaxErrorBody)
      state.error_body.append(data, std::min(bytes, kMaxErrorBody - state.error_body.size()));
    return bytes;
  }
  // Network pieces can end anywhere, even inside a character, so bytes wait here until their
  // newline arrives.
  state.pending.append(data, bytes);
  size_t start = 0;
  for (size_t nl; (nl = state.pending.find('\n', start)) != std::string::npos; start = nl + 1) {
    read_line(state, state.pending.substr(start, nl - start));
    // A count other than the one received makes libcurl end the transfer with a write error;
    // complete tells the reason from the flags.
    if (state.stopped || state.bad_chunk) return 0;  // ends the transfer
  }
  state.pending.erase(0, start);
  // Complete lines are gone by now, so this measures a single unfinished line and bounds the
  // memory it may take.
  if (state.pending.size() > kMaxLine) {
    state.bad_chunk = true;
    return 0;
  }
  return bytes;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<StreamState*>(user);
  std::string line(data, size * count);
  // "HTTP/1.1 200 OK" gives 200. An interim answer such as 100 has a status line of its own, and
  // the final one then replaces it.
  if (line.rfind("HTTP/", 0) == 0) {
    size_t space = line.find(' ');
    if (space != std::string::npos) state.status = std::strtol(line.c_str() + space + 1, nullptr, 10);
  }
  return size * count;
}

// The message of an error answer: {"error":{"message":…}} or {"error":"…"}, else its start.
std::string error_message(const std::string& body) {
  json parsed = util::parse_json_or_discarded(body);
  std::string message;
  if (parsed.is_object() && parsed.contains("error")) {
    const json& e = parsed["error"];
    if (e.is_string()) message = e.get<std::string>();
    if (e.is_object() && e.value("message", json()).is_string()) message = e["message"].get<std::string>();
  }
  // An answer that is not JSON, or has no message, is shown as it came. Control characters become
  // spaces, so the result stays on one line.
  if (message.empty()) message = body;
  for (char& c : message)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  if (message.size() > 200) message = message.substr(0, 200) + "\xE2\x80\xA6";
  return message;
}

}  // namespace

// Returns false for anything that is not a chat chunk, including an error object. By then turn may
// hold part of the chunk's tool calls or counts, so the caller should drop it. Text is added to
// turn only at the end, once the whole chunk has been accepted.
bool read_chunk(const std::string& data, ModelTurn& turn, std::string& text_delta) {
  text_delta.clear();
  // The end marker is not JSON; it is accepted and adds nothing.
  if (data == "[DONE]") return true;
  json chunk = util::parse_json_or_discarded(data);
  if (!chunk.is_object()) return false;
  if (chunk.contains("error")) return false;
  if (chunk.contains("usage") && chunk["usage"].is_object()) {
    const json& u = chunk["usage"];
    if (u.value("prompt_tokens", json()).is_number_integer()) turn.prompt_tokens = u["prompt_tokens"].get<int64_t>();
    if (u.value("completion_tokens", json()).is_number_integer())
      turn.completion_tokens = u["completion_tokens"].get<int64_t>();
  }
  // Token counts may come in a chunk of their own, so one without choices passes if it has usage.
  // An empty choices array passes too.
  if (!chunk.contains("choices")) return chunk.contains("usage");
  if (!chunk["choices"].is_array()) return false;
  for (const json& choice : chunk["choices"]) {
    if (!choice.is_object()) return false;
    if (choice.value("finish_reason", json()).is_string()) turn.finish_reason = choice["finish_reason"];
    const json delta = choice.value("delta", json::object());
    if (!delta.is_object()) return false;
    if (delta.value("content", json()).is_string()) text_delta += delta["content"].get<std::string>();
    if (!delta.contains("tool_calls")) continue;
    if (!delta["tool_calls"].is_array()) return false;
    for (const json& piece : delta["tool_calls"]) {
      if (!piece.is_object()) return false;
      size_t index =
          piece.value("index", json()).is_number_unsigned() ? piece["index"].get<size_t>() : turn.tool_calls.size();
      // A tool call arrives in pieces, and index says which call a piece belongs to. With two
      // calls so far, 0 and 1 continue them, 2 starts a third and 3 is refused, so the list has no
      // gaps. A piece without an index starts a new call.
      if (index > turn.tool_calls.size() || index > 64) return false;
      if (index == turn.tool_calls.size()) turn.tool_calls.emplace_back();
      ToolCall& call = turn.tool_calls[index];
      if (piece.value("id", json()).is_string()) call.id = piece["id"];
      const json function = piece.value("function", json::object());
      if (!function.is_object()) return false;
      // Name and arguments are joined from their pieces, while a later id replaces the earlier
      // one. The arguments are JSON text that may be incomplete until the last piece.
      if (function.value("name", json()).is_string()) call.name += function["name"].get<std::string>();
      if (function.value("arguments", json()).is_string()) call.arguments += function["arguments"].get<std::string>();
      if (call.arguments.size() > kMaxToolArguments) return false;
    }
  }
  turn.text += text_delta;
  return true;
}

// Some endpoints repeat the key they were sent in their error messages.
std::string without_key(std::string message, const std::string& key) {
  // A very short key would blank out ordinary text, and an empty one would be found again on every
  // pass, so the loop would not end.
  if (key.size() < 4) return message;
  for (size_t at; (at = message.find(key)) != std::string::npos;) message.replace(at, key.size(), "[key]");
  return message;
}

Result<ModelTurn> complete(const ModelConfig& config, const CompletionRequest& request, const TextSink& on_text) {
  std::string host = host_of(config.endpoint);
  json body{{"model", config.model},
            {"messages", request.messages},
            {"stream", true},
            {"stream_options", {{"include_usage", true}}}};
  if (!request.tools.is_null() && !request.tools.empty()) body["tools"] = request.tools;
  // Left out when 0 or less, so the endpoint's own limit applies.
  if (request.max_tokens > 0) body["max_tokens"] = request.max_tokens;
  // Invalid UTF-8 in a message becomes the replacement character; the default handler would throw.
  std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("The language model could not be asked (no HTTP client)");
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: text/event-stream");
  std::string authorization;
  if (!config.key.empty()) {
    authorization = "Authorization: Bearer " + config.key;
    headers = curl_slist_append(headers, authorization.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  StreamState state;
  state.on_text = &on_text;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, config.endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed, so the prompt and key go to the configured endpoint alone; it ends
  // as a failure with its 3xx status.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps pointers to the payload and the header list without copying them, so both must
  // live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // The shorter of 10 seconds and the total: a timeout of 3000 ms allows 3000 to connect, 60000
  // allows 10000. The total covers the whole stream, not just the wait for its first byte.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(10'000, static_cast<long>(config.timeout_ms)));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout_ms));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
  CURLcode code = curl_easy_perform(h);

  // The flags come before the general curl error because stopping from on_body also shows up as
  // one; tested later, a stop would be reported as an unreachable host.
  if (state.stopped) return state.turn;  // the caller asked to stop; what came so far stands
  if (code == CURLE_OPERATION_TIMEDOUT) return fail("The language model at " + host + " did not answer in time");
  if (state.bad_chunk) return fail("The language model at " + host + " sent something that is not a chat answer");
  if (code != CURLE_OK)
    return fail("The language model at " + host + " could not be reached (" + curl_easy_strerror(code) + ")");
  if (state.status >= 300)
    return fail("The language model at " + host + " answered " + std::to_string(state.status) +
                (state.error_body.empty() ? "" : ": " + without_key(error_message(state.error_body), config.key)));
  // The last line may lack a newline, so it is read here. An answer without a single accepted
  // chunk is a failure even when its status is 200.
  if (!state.pending.empty()) read_line(state, state.pending);
  if (!state.saw_chunk || state.bad_chunk)
    return fail("The language model at " + host + " sent something that is not a chat answer");
  return state.turn;
}

}  // namespace velmora::model
