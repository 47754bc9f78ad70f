// GET /healthz (the process answers) and GET /readyz (the database answers and its schema is the
// one this binary migrates to), without authentication and without detail: "ok" or 503.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_health_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora::routes
