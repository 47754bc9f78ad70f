// Builds the agent's view of a workspace from the database: the settings it reads (integration
// list, business context, agent defaults), the counts of the stored integration records, and a
// reader for those records. Any thread; the snapshot's reader borrows `ctx`, which must outlive it.
#pragma once

#include <string>

#include "agent/workspace.h"
#include "app/server_context.h"

namespace velmora::chat {

agent::WorkspaceSnapshot load_workspace(ServerContext& ctx, const std::string& user_id, const std::string& user_name,
                                        const std::string& organisation_id);

}  // namespace velmora::chat
