/*
 * Registers two uncached probes, one that touches nothing but the HTTP layer and one that asks the
 * database on each request. An older schema, a newer one and a throw all give 503. ctx is held by
 * reference and must outlive the server.
 */
#include "ops/health_routes.h"

#include "db/migrations.h"

namespace velmora::routes {

void register_health_routes(httplib::Server& api, ServerContext& ctx) {
  api.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content("ok\n", "text/plain");
  });
  api.Get("/readyz", [&ctx](const httplib::Request&, httplib::Response& res) {
    bool ready = false;
    try {
      ready = ctx.db->schema_version() == db::latest_schema_version();
    } catch (const std::exception&) {
      ready = false;  // the reason goes to nobody who asks over the network
    }
    res.set_header("Cache-Control", "no-store");
    res.status = ready ? 200 : 503;
    res.set_content(ready ? "ok\n" : "not ready\n", "text/plain");
  });
}

}  // namespace velmora::routes
