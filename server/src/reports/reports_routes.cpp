// GET /api/reports?userId=&organisationId=&limit=: the caller's reports, newest first.
// DELETE /api/reports/{id}: the caller's own report; any other id (another user's included) 404.
#include "reports/reports_routes.h"

#include "http/caller.h"
#include "http/http_util.h"
#include "reports/reports_repo.h"

namespace velmora::routes {
namespace {

constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kMaxLimit = 500;
constexpr const char* kOtherUser = "You do not have permission to read another user's reports";
constexpr const char* kNotFound = "Report not found";

}  // namespace

void register_reports_routes(httplib::Server& api, ServerContext& ctx) {
  api.Get("/api/reports", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                        const auth::AuthUser& user) {
            // userId can only name the caller. The query below uses user.id either way, so leaving
            // it out gives the same list.
            if (req.has_param("userId") && req.get_param_value("userId") != user.id) {
              http::service_error(res, 403, kOtherUser, "FORBIDDEN");
              return;
            }
            auto limit = http::limit_param(req, res, kDefaultLimit, kMaxLimit);
            if (!limit) return;
            // Stays unset when no workspace is asked for or none is found, and list_reports then
            // returns the caller's reports from all workspaces.
            std::optional<std::string> organisation;
            if (req.has_param("organisationId")) {
              http::Workspace ws = http::requested_workspace(req, res, ctx, user);
              if (ws.outcome == http::WorkspaceLookup::kRefused) return;
              if (ws.outcome == http::WorkspaceLookup::kFound) organisation = ws.organisation_id;
            }
            nlohmann::json documents = nlohmann::json::array();
            for (const reports::Report& r : reports::list_reports(ctx.store, user.id, organisation, *limit))
              documents.push_back(reports::report_document(r));
            // total counts the documents in this reply, after the limit: five saved reports with
            // limit=2 give 2.
            http::send_json(res, 200, {{"documents", documents}, {"total", documents.size()}});
          }));

  api.Delete(
      R"(/api/reports/([^/]+))",
      http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
        // The pattern captures one non-empty path segment, so an id containing a slash does not
        // reach this handler.
        const std::string id = req.matches[1];
        // The owner check is part of the DELETE itself, so no lookup comes first and both causes
        // of false give the same 404.
        if (!reports::delete_report(ctx.store, user.id, id)) {
          http::service_error(res, 404, kNotFound, "NOT_FOUND");
          return;
        }
        http::send_json(res, 200, {{"success", true}, {"id", id}});
      }));
}

}  // namespace velmora::routes
