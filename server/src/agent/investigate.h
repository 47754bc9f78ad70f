// Investigating an insight of the AI Feed: the chat's first message of an investigation names
// the insight; this re-runs the insight's own query over today's rows, says whether the change
// still holds, breaks it down by the column that explains most of it, and offers two follow-ups.
// Borrows the store for the call; one request thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/compose.h"
#include "agent/tools.h"
#include "agent/workspace.h"

namespace velmora::agent {

using InvestigationTool =
    std::function<ToolRun(const std::string&, const nlohmann::json&, const std::function<ToolRun()>&)>;

// Nothing when the message is no investigation, or its insight has no query to re-run (a
// stopped sync): the agent then answers it the usual way.
std::optional<ComposedAnswer> investigate_insight(const std::string& message, const WorkspaceSnapshot& workspace,
                                                  const InvestigationTool& run_tool,
                                                  const std::function<void(const std::vector<std::string>&)>& announce);

}  // namespace velmora::agent
