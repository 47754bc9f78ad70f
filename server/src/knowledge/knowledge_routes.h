// POST /api/agent/knowledge: the knowledge actions the page sends (`listDocuments`,
// `uploadDocument`, `deleteDocument`), each on a dataset that the caller's llm_user_settings
// record names, in the caller's workspace.
#pragma once

#include <httplib.h>

#include "app/server_context.h"

namespace velmora {

void register_knowledge_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora
