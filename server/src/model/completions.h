// The client side of an OpenAI-compatible chat-completions endpoint: one streamed request per call,
// its server-sent events read as they arrive (text deltas handed on at once, tool calls assembled
// from their pieces, the usage counts kept). The endpoint and its key are the operator's; redirects
// are never followed, so the key goes only to the configured address. Stateless; any thread (each
// call has its own libcurl handle).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "velmora/result.h"

namespace velmora::model {

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // the JSON text the model wrote
};

struct ModelTurn {
  std::string text;
  std::vector<ToolCall> tool_calls;
  std::string finish_reason;
  int64_t prompt_tokens = 0;  // as the endpoint counted them; 0 when it did not say
  int64_t completion_tokens = 0;
};

// Called with each piece of answer text as it arrives; false stops the request.
using TextSink = std::function<bool(const std::string&)>;

struct CompletionRequest {
  nlohmann::json messages = nlohmann::json::array();
  nlohmann::json tools;  // null: a plain conversation without tools
  int64_t max_tokens = 0;
};

// Sends the request and reads the stream to its end. Errors are plain sentences that name the
// endpoint's host and never the key: unreachable, timed out, an error status (with the start of
// its message), or a stream that is not chat-completion events.
Result<ModelTurn> complete(const ModelConfig& config, const CompletionRequest& request, const TextSink& on_text);

// Reads one server-sent event's data (the text after "data:") into the turn; exposed for tests.
// False when it is not a chat-completion chunk. "[DONE]" is accepted and changes nothing.
bool read_chunk(const std::string& data, ModelTurn& turn, std::string& text_delta);

}  // namespace velmora::model
