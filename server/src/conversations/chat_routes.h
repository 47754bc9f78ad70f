// The conversations room on /api: the agent stream (POST /api/ai/chat) and the conversation endpoints of the service API.
// Registered once on the API server before it listens; `ctx` outlives the server.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

// The chat (POST /api/ai/chat) and, through conversations::register_conversation_routes, the stored
// conversations' endpoints.
void register_chat_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora::routes
