// The decision service on /api: POST /conversation/evaluate, GET and PUT
// /conversation/state/{id}. Registered once before the server listens; handlers
// borrow `ctx`, which outlives the server.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_decisions_routes(httplib::Server &api, ServerContext &ctx);

}  // namespace velmora::routes
