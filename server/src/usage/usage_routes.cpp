// GET /api/ai/usage: the workspace's tokens this month against its plan.
#include "usage/usage_routes.h"

#include "http/caller.h"
#include "http/http_util.h"
#include "usage/usage_repo.h"
#include "util/time_util.h"

namespace velmora::routes {

void register_usage_routes(httplib::Server& api, ServerContext& ctx) {
  // The handler keeps a reference to ctx and uses it on each request, so ctx must outlive the
  // routes registered here.
  api.Get("/api/ai/usage", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                         const auth::AuthUser& user) {
            http::Workspace ws = http::requested_workspace(req, res, ctx, user);
            // A refusal leaves `res` as requested_workspace left it; only the case of no workspace
            // is answered here.
            if (ws.outcome == http::WorkspaceLookup::kRefused) return;
            if (ws.outcome == http::WorkspaceLookup::kNone) {
              http::service_error(res, 404, "No workspace is linked to this account", "NO_WORKSPACE");
              return;
            }
            usage::UsageRecord u = usage::usage_for(ctx.store, ws.organisation_id);
            // A tokenLimit of 0 goes out unchanged and means no limit, with a percentage of 0, so
            // a client must not read it as a used-up allowance.
            http::send_json(res, 200,
                            {{"organisationId", u.organisation_id},
                             {"month", month_key(ctx.now())},
                             {"tokensUsed", u.tokens_used},
                             {"tokenLimit", u.token_limit},
                             {"percentage", u.percentage},
                             {"throttled", u.throttled},
                             {"accountType", u.plan},
                             {"agentMode", u.agent_mode}});
          }));
}

}  // namespace velmora::routes
