// Writes the agent's answer (Markdown), its rich blocks and its source list from what the tools
// found. Pure functions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "agent/tools.h"
#include "agent/workspace.h"

namespace velmora::agent {

struct ComposedAnswer {
  std::string text;
  nlohmann::json rich_response;  // null when the answer has no figures
  nlohmann::json sources = nlohmann::json::array();
  nlohmann::json interaction;  // a question for the user, kept with the rich blocks; or null
};

// `agent_mode` false: the one-pass chat answer, written from the source list alone.
ComposedAnswer compose_answer(const AgentRequest& request, const WorkspaceSnapshot& workspace,
                              const Investigation& investigation, bool agent_mode);

}  // namespace velmora::agent
