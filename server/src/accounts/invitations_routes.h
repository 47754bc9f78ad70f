// POST /api/invitations/accept {code}: the signed-in user joins the workspace whose invitation to
// their address carries the code. Registered once; handlers borrow `ctx`, which outlives them.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_invitations_routes(httplib::Server& api, ServerContext& ctx);

}  // namespace velmora::routes
