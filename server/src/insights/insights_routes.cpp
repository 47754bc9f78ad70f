// GET /api/ai/insights[?limit=N]: the workspace's insights, newest detection first.
#include "insights/insights_routes.h"

#include "http/caller.h"
#include "http/http_util.h"
#include "insights/insights_repo.h"

namespace velmora::routes {

void register_insights_routes(httplib::Server& api, ServerContext& ctx) {
  api.Get("/api/ai/insights", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                             const auth::AuthUser& user) {
    auto limit = http::limit_param(req, res, 50, 200);
    if (!limit) return;
    http::Workspace ws = http::requested_workspace(req, res, ctx, user);
    if (ws.outcome == http::WorkspaceLookup::kRefused) return;
    nlohmann::json data = nlohmann::json::array();
    if (ws.outcome == http::WorkspaceLookup::kFound)
      for (auto& insight : repo::list_insights(ctx.store, ws.organisation_id, *limit)) data.push_back(std::move(insight));
    http::send_json(res, 200, {{"data", data}, {"total", data.size()}});
  }));
}

}  // namespace velmora::routes
