// GET /api/ai/insights[?limit=N]: the workspace's insights, newest detection first.
#include "http/http_util.h"
#include "repo/insights_repo.h"
#include "routes/routes.h"
#include "routes/workspace_param.h"

namespace velmora::routes {

void register_insights_routes(httplib::Server& api, ServerContext& ctx) {
  api.Get("/api/ai/insights", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto user = auth::require_jwt(req, res, ctx);
    if (!user) return;
    // Absent gives 50, 500 is lowered to 200, and 0 or non-numeric text gets a 400.
    auto limit = limit_param(req, res, 50, 200);
    if (!limit) return;
    Workspace ws = requested_workspace(req, res, ctx, *user);
    // requested_workspace has already written the 403, so nothing more may be sent.
    if (ws.outcome == WorkspaceLookup::kRefused) return;
    nlohmann::json data = nlohmann::json::array();
    // A caller with no workspace gets an empty list and a 200, not an error.
    if (ws.outcome == WorkspaceLookup::kFound)
      for (auto& insight : repo::list_insights(ctx, ws.organisation_id, *limit)) data.push_back(std::move(insight));
    http::send_json(res, 200, {{"data", data}, {"total", data.size()}});
  });
}

}  // namespace velmora::routes
