// The reports room's routes on /api: the caller's saved reports and their deletion. Registered
// once before the server listens; handlers borrow `ctx`, which outlives the server.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_reports_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora::routes
