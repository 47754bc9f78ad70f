// The integrations room's routes on /api: POST /integrations/test, /integrations/sync and
// /integrations/sync-knowledge, and POST/GET /agent/audit. Registered once before the server
// listens; handlers borrow `ctx`, which outlives the server, and share one token cache.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_integrations_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora::routes
