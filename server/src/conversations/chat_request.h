// Reading the body of POST /ai/chat into an agent request. Checks the shape only; who may ask in
// which workspace is the route's decision. Pure functions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "velmora/result.h"

namespace velmora::conversations {

struct ChatCall {
  agent::AgentRequest request;
  std::string user_id;          // as sent; empty when the body names none
  std::string organisation_id;  // as sent; empty when the body names none
  std::string source;           // who asks; "chat" when not given
};

// The body's members, or a message saying which member is wrong. The body is taken by value so
// that an attached file's base64 text moves into the request instead of being copied.
Result<ChatCall> parse_chat_body(nlohmann::json body);

}  // namespace velmora::conversations
