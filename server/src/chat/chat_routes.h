// The agent stream (POST /api/ai/chat) and the conversation endpoints of the service API.
// Registered once on the API server before it listens; `ctx` outlives the server.
#pragma once

#include <httplib.h>

#include "app/server_context.h"

namespace velmora {

void register_chat_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora
