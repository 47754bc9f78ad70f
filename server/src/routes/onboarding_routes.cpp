/*
 * Registers nothing: the body is empty, so the server stays unchanged.
 */
#include "routes/routes.h"

namespace velmora::routes {

void register_onboarding_routes(httplib::Server&, ServerContext&) {}

}  // namespace velmora::routes
