// The wire form of the agent's answer: one "event:" line and one "data:" line (a single-line
// JSON payload) per event, a blank line after each; or, for clients that ask only for JSON, one
// object at the end. Pure functions; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent.h"

namespace velmora::conversations {

// "event: <type>\ndata: <payload>\n\n". The payload never contains a line break: JSON escapes
// them inside strings and the dump is compact.
std::string frame_event(const agent::AgentEvent& event);

// True when the Accept header names application/json and nothing else (parameters ignored).
bool accepts_only_json(const std::string& accept);

// The JSON answer: answer, conversationId, sources, usage, elapsedMs, richResponse, interaction,
// toolResults.
nlohmann::json json_answer(const agent::AgentOutcome& outcome, const std::string& conversation_id);

}  // namespace velmora::conversations
