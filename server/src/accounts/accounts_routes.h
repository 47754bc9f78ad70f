// The accounts backend under /v1. Registered once before the server listens; handlers borrow
// `ctx`, which outlives the server.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_accounts_routes(httplib::Server& v1, ServerContext& ctx);

}  // namespace velmora::routes
