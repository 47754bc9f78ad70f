// Builds the agent's view of a workspace from the database: the settings it reads (integration
// list, business context, agent defaults), the counts of the stored integration records, and a
// reader for those records. Any thread; the snapshot's reader borrows `store`, which must outlive it.
#pragma once

#include <string>

#include "agent/workspace.h"
#include "db/store.h"

namespace velmora::agent {

agent::WorkspaceSnapshot load_workspace(const db::Store& store, const std::string& user_id,
                                        const std::string& user_name, const std::string& organisation_id);

}  // namespace velmora::agent
