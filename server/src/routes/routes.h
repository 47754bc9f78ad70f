// Route tables of each listener. Each register_* runs once before its server listens; handlers
// borrow `ctx`, which outlives the server.
#pragma once

#include <httplib.h>

#include "app/server_context.h"

namespace velmora::routes {

// /api: settings, onboarding, usage, insights, and the JSON 404 for endpoints not built yet.
void register_service_routes(httplib::Server& api, ServerContext& ctx);
void register_settings_routes(httplib::Server& api, ServerContext& ctx);
void register_onboarding_routes(httplib::Server& api, ServerContext& ctx);
void register_usage_routes(httplib::Server& api, ServerContext& ctx);
void register_insights_routes(httplib::Server& api, ServerContext& ctx);
// /v1: account, sessions, tokens and documents.
void register_accounts_routes(httplib::Server& accounts, ServerContext& ctx);
void register_portal_routes(httplib::Server& portal, ServerContext& ctx);
// The built page under --web-root, with index.html for paths that name no file.
void register_web_routes(httplib::Server& web, ServerContext& ctx);

}  // namespace velmora::routes
