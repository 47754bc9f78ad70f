// GET /api/ai/usage: the workspace's tokens this month against its plan.
#include "http/http_util.h"
#include "repo/usage_repo.h"
#include "routes/routes.h"
#include "routes/workspace_param.h"
#include "util/time_util.h"

namespace velmora::routes {

void register_usage_routes(httplib::Server& api, ServerContext& ctx) {
  api.Get("/api/ai/usage", [&ctx](const httplib::Request& req, httplib::Response& res) {
    auto user = auth::require_jwt(req, res, ctx);
    if (!user) return;
    Workspace ws = requested_workspace(req, res, ctx, *user);
    if (ws.outcome == WorkspaceLookup::kRefused) return;
    // With no workspace there is no plan to measure against, so this answers 404, where the
    // insights route gives an empty list.
    if (ws.outcome == WorkspaceLookup::kNone) {
      http::service_error(res, 404, "No workspace is linked to this account", "NO_WORKSPACE");
      return;
    }
    // Both other outcomes have returned, so organisation_id is set here: the one asked for, or the
    // caller's first.
    repo::UsageRecord u = repo::usage_for(ctx, ws.organisation_id);
    // month is worked out from the clock at reply time; the rest comes from the usage record,
    // whose plan goes out as accountType.
    http::send_json(res, 200,
                    {{"organisationId", u.organisation_id}, {"month", month_key(ctx.now())}, {"tokensUsed", u.tokens_used},
                     {"tokenLimit", u.token_limit}, {"percentage", u.percentage}, {"throttled", u.throttled},
                     {"accountType", u.plan}, {"agentMode", u.agent_mode}});
  });
}

}  // namespace velmora::routes
