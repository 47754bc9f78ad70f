// Investigating an insight of the AI Feed: the chat's first message of an investigation names
// the insight; this re-runs the check behind it over today's rows and says whether it still holds,
// with the figures and what was checked, for each kind the feed writes: a rise or fall between two
// periods (broken down by the column that explains most of it), a value far outside the rest
// (where those rows sit), a source that stopped syncing, AI usage near the limit. Two follow-ups.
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
