/*
 * Registers the settings, onboarding, usage and insights groups on one server, sharing one ctx.
 */
#include "routes/routes.h"

namespace velmora::routes {

void register_service_routes(httplib::Server& api, ServerContext& ctx) {
  register_settings_routes(api, ctx);
  register_onboarding_routes(api, ctx);
  register_usage_routes(api, ctx);
  register_insights_routes(api, ctx);
}

}  // namespace velmora::routes
