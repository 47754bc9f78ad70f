// The notifications room's routes on /api: channel status, test messages, the Telegram chat
// search and relink, the digest on demand. Registering also starts the delivery worker, owned by
// the registered handlers, so it stops when the server that holds them is destroyed (before the
// context it borrows). Handlers borrow `ctx`, which outlives the server.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_notifications_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora::routes
