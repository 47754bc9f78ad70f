/*
 * Registers nothing: both bodies are empty, so either server stays unchanged.
 */
#include "routes/routes.h"

namespace velmora::routes {

void register_portal_routes(httplib::Server&, ServerContext&) {}
void register_web_routes(httplib::Server&, ServerContext&) {}

}  // namespace velmora::routes
