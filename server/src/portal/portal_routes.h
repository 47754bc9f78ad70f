// The portal's plain pages, and the built page served from --web-root. Registered once before
// the servers listen; handlers borrow `ctx`, which outlives the servers.
#pragma once

#include <httplib.h>

#include "http/server_context.h"

namespace velmora::routes {

void register_portal_routes(httplib::Server& portal, ServerContext& ctx);
// The built page under --web-root, with index.html for paths that name no file.
void register_web_routes(httplib::Server& web, ServerContext& ctx);

}  // namespace velmora::routes
