// Answers one chat request, through the operator's language model when one is configured: the model
// reads the question and calls our tools (model_tools.h), its text streams as answer tokens, each
// call shows as a plan step with its progress, and the rich blocks come from the tool results, never
// from the model's prose. Every figure of the final text is checked against what the tools returned
// (figures.h). When the model cannot be reached, times out or answers nonsense, the built-in analyst
// answers and says so in one line; with no model configured it answers alone, as before.
// Works on the calling thread; borrows the request, the snapshot and the sink for the call only.
#pragma once

#include "agent/agent.h"
#include "agent/workspace.h"
#include "config/config.h"

namespace velmora::model {

agent::AgentOutcome answer(const ModelConfig& config, const agent::AgentRequest& request,
                           const agent::WorkspaceSnapshot& workspace, agent::AgentSink& sink);

// The line that opens the built-in analyst's answer when the model failed (the reason is the
// completion client's sentence).
std::string fallback_line(const std::string& reason);

}  // namespace velmora::model
