#include "routes/routes.h"

namespace velmora::routes {

void register_usage_routes(httplib::Server&, ServerContext&) {}

}  // namespace velmora::routes
