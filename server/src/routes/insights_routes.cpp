#include "routes/routes.h"

namespace velmora::routes {

void register_insights_routes(httplib::Server&, ServerContext&) {}

}  // namespace velmora::routes
