// GET  /api/ai/insights[?limit=N]          the workspace's insights, newest detection first
// POST /api/ai/insights/generate           runs the feed rules now → {created, ids}
// POST /api/ai/insights/{id}/investigate   a conversation and a prompt for the agent
// POST /api/ai/insights/{id}               {status}: changes the status (members only)
// Registering also starts the daily feed run, owned by the handlers (see notifications_routes.h).
#include "insights/insights_routes.h"

#include <memory>
#include <set>

#include "db/documents_repo.h"
#include "http/caller.h"
#include "http/http_util.h"
#include "insights/feed_generation.h"
#include "insights/insights_repo.h"
#include "insights/investigation.h"
#include "util/json_text.h"

namespace velmora::routes {
namespace {

using nlohmann::json;

// Matched exactly, case included. The refusal text in the status route spells out the same names,
// so a change here needs one there too. `add_insights` gives "new" to an insight that arrives
// without a status.
const std::set<std::string> kStatuses = {"new", "acknowledged", "in_progress", "resolved", "dismissed"};

// The insight of the path when the caller belongs to its workspace; otherwise the answer is written.
std::optional<insights::InsightRef> insight_of_member(ServerContext& ctx, const std::string& id,
                                                      const auth::AuthUser& user, httplib::Response& res) {
  // The record has to be read first, since it alone tells which workspace to check. An unknown id
  // therefore answers 404, and an insight of a workspace the caller is not in answers 403.
  auto insight = insights::find_insight(ctx.store, id);
  if (!insight) {
    http::service_error(res, 404, "Insight not found", "NOT_FOUND");
    return std::nullopt;
  }
  if (!db::is_member(ctx.store, user.id, insight->organisation_id)) {
    http::service_error(res, 403, http::kNotYourWorkspace, "FORBIDDEN");
    return std::nullopt;
  }
  return insight;
}

// The opening ends in an open quotation mark that is closed here after the title: for "Sales fell"
// the prompt starts with Investigate this insight from the AI Feed: "Sales fell". The agent
// recognises that beginning, so the optional description and source may only follow it.
std::string investigation_prompt(const json& data) {
  std::string prompt = insights::kInvestigationOpening + json_text(data, "title") + "\".";
  std::string description = json_text(data, "description");
  if (!description.empty()) prompt += " " + description;
  std::string source = json_text(data, "source_label");
  if (!source.empty()) prompt += " Source: " + source + ".";
  prompt += " Check the figures in the workspace's data, explain the likely cause, and suggest the next steps.";
  return prompt;
}

}  // namespace

void register_insights_routes(httplib::Server& api, ServerContext& ctx) {
  // A shared pointer because the handler that captures it must be copyable. The feed's thread
  // stops when the last copy of that handler goes, and it uses `ctx.store` until then, so the
  // context must outlive the server's handlers.
  auto daily = std::make_shared<insights::DailyFeed>(ctx.store, ctx.config.notifications);

  api.Get("/api/ai/insights", http::with_caller(ctx, [&ctx, daily](const httplib::Request& req, httplib::Response& res,
                                                                   const auth::AuthUser& user) {
            auto limit = http::limit_param(req, res, 50, 200);
            if (!limit) return;
            http::Workspace ws = http::requested_workspace(req, res, ctx, user);
            if (ws.outcome == http::WorkspaceLookup::kRefused) return;
            json data = json::array();
            // A caller without a workspace gets an empty list with 200, whereas generating answers
            // 400 in that case.
            if (ws.outcome == http::WorkspaceLookup::kFound)
              for (auto& insight : insights::list_insights(ctx.store, ws.organisation_id, *limit))
                data.push_back(std::move(insight));
            // `total` counts the insights in this answer, after the limit, not all that the
            // workspace has.
            http::send_json(res, 200, {{"data", data}, {"total", data.size()}});
          }));

  api.Post(
      "/api/ai/insights/generate",
      http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
        http::Workspace ws = http::requested_workspace(req, res, ctx, user);
        if (ws.outcome == http::WorkspaceLookup::kRefused) return;
        if (ws.outcome == http::WorkspaceLookup::kNone) {
          http::service_error(res, 400, "Link a workspace before generating insights.", "NO_WORKSPACE");
          return;
        }
        // Finding nothing new is a success too: 200 with `created` 0 and no ids.
        auto ids = insights::generate_feed(ctx.store, ws.organisation_id);
        http::send_json(res, 200, {{"created", ids.size()}, {"ids", ids}});
      }));

  api.Post(
      R"(/api/ai/insights/([^/]+)/investigate)",
      http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
        auto insight = insight_of_member(ctx, req.matches[1], user, res);
        if (!insight) return;
        std::string title = json_text(insight->data, "title");
        std::string conversation =
            insights::create_investigation(ctx.store, user.id, insight->organisation_id, title.substr(0, 120));
        http::send_json(res, 200, {{"conversationId", conversation}, {"prompt", investigation_prompt(insight->data)}});
      }));

  // This pattern also fits `/api/ai/insights/generate`. The server tries handlers in the order
  // they were registered, so that route has to stay above this one.
  api.Post(
      R"(/api/ai/insights/([^/]+))",
      http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
        auto body = http::json_body(req, res, http::Dialect::kService);
        if (!body) return;
        // Checked before the insight is looked up, so a wrong status answers 400 even for an id
        // that does not exist.
        std::string status = json_text(*body, "status");
        if (!kStatuses.count(status)) {
          http::service_error(res, 400, "status must be one of new, acknowledged, in_progress, resolved, dismissed",
                              "INVALID_ARGUMENT");
          return;
        }
        auto insight = insight_of_member(ctx, req.matches[1], user, res);
        if (!insight) return;
        insights::set_insight_status(ctx.store, insight->id, status);
        // The answer is the record as read before the update with the new status laid over it, so
        // it lacks the `$createdAt` and `$updatedAt` that the list adds.
        json updated = insight->data;
        updated["status"] = status;
        updated["$id"] = insight->id;
        http::send_json(res, 200, updated);
      }));
}

}  // namespace velmora::routes
