// POST /api/agent/knowledge: the knowledge actions the page sends (`listDocuments`,
// `uploadDocument`, `deleteDocument`), each on a dataset that the caller's llm_user_settings
// record names, in the caller's workspace. Registered once before the server listens; handlers
// borrow `ctx`, which outlives the server.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_knowledge_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora::routes
