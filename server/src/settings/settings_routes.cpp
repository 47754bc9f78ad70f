// GET/POST /api/settings. A caller reaches records whose user is themselves and whose workspace
// is one they belong to; naming anyone else's scope is refused with 403. Workspace-scope records
// (no user) are written only by the workspace's owners and admins. Integration credentials are
// stored sealed and shown opened (integrations/secret_box.h), in workspace scope only to owners
// and admins; other members see them masked.
#include "settings/settings_routes.h"

#include "db/documents_repo.h"
#include "http/caller.h"
#include "http/http_util.h"
#include "integrations/secret_box.h"
#include "settings/settings_repo.h"

namespace velmora::routes {
namespace {

using nlohmann::json;

constexpr const char* kScopeRequired = "A user or organisation id is required";
constexpr const char* kNotYourUser = "You do not have permission to use another user's settings";
constexpr const char* kWorkspaceWriteRefused =
    "You do not have permission to change the workspace's settings; ask an owner or admin of the workspace";

// A caller with no role in the workspace gets an empty optional and so false, as does a role other
// than the two named.
bool manages(ServerContext& ctx, const std::string& user_id, const std::string& organisation_id) {
  auto role = db::member_role(ctx.store, user_id, organisation_id);
  return role && (*role == "owner" || *role == "admin");
}
constexpr size_t kMaxKeyLength = 256;

// Checks the scope against the caller; writes the refusal and yields false when it is not theirs.
bool scope_allowed(ServerContext& ctx, const auth::AuthUser& user, const std::string& user_id,
                   const std::string& organisation_id, httplib::Response& res) {
  // With both ids empty the query would address a scope that belongs to nobody, so this is refused
  // before the ownership checks.
  if (user_id.empty() && organisation_id.empty()) {
    http::service_error(res, 400, kScopeRequired, "SCOPE_REQUIRED");
    return false;
  }
  if (!user_id.empty() && user_id != user.id) {
    http::service_error(res, 403, kNotYourUser, "FORBIDDEN");
    return false;
  }
  // Membership is tested for the caller, and a scope naming both ids has to pass this check as
  // well as the one above.
  if (!organisation_id.empty() && !db::is_member(ctx.store, user.id, organisation_id)) {
    http::service_error(res, 403, http::kNotYourWorkspace, "FORBIDDEN");
    return false;
  }
  return true;
}

// Absent and null both give empty text, the stored form of a missing id. nullopt means the 400 has
// been written and the handler must return.
std::optional<std::string> text_member(const json& body, const char* name, httplib::Response& res) {
  if (!body.contains(name) || body[name].is_null()) return std::string();
  if (!body[name].is_string()) {
    http::service_error(res, 400, std::string(name) + " must be text", "INVALID_ARGUMENT");
    return std::nullopt;
  }
  return body[name].get<std::string>();
}

}  // namespace

void register_settings_routes(httplib::Server& api, ServerContext& ctx) {
  api.Get("/api/settings", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                         const auth::AuthUser& user) {
            settings::SettingsFilter f;
            f.user_id = req.get_param_value("userId");
            f.organisation_id = req.get_param_value("organisationId");
            // Must come before the query, because list_settings trusts the scope it is given.
            if (!scope_allowed(ctx, user, f.user_id, f.organisation_id, res)) return;
            // An empty parameter counts as absent; otherwise the filter would look for a key that
            // is empty text.
            if (req.has_param("settingKey") && !req.get_param_value("settingKey").empty())
              f.key = req.get_param_value("settingKey");
            if (req.has_param("keyStartsWith") && !req.get_param_value("keyStartsWith").empty())
              f.key_prefix = req.get_param_value("keyStartsWith");
            if (req.has_param("limit")) {
              std::string text = req.get_param_value("limit");
              char* end = nullptr;
              long long n = std::strtoll(text.c_str(), &end, 10);
              if (text.empty() || *end != '\0' || n < 0) {
                http::service_error(res, 400, "limit must be a non-negative integer", "INVALID_ARGUMENT");
                return;
              }
              // 0 keeps the filter's default of 100, and 900 is lowered to 500.
              if (n > 0) f.limit = std::min<long long>(n, 500);
            }
            json docs = json::array();
            // A userId that passed scope_allowed is the caller's own, so its records may be
            // opened. Without one the scope is a workspace and the role decides, looked up once
            // for the whole list.
            bool may_open = !f.user_id.empty() || manages(ctx, user.id, f.organisation_id);
            // r is a copy, so opening or masking its value changes the reply and not the stored
            // record.
            for (auto r : settings::list_settings(ctx.store, f)) {
              r.value = may_open ? integrations::opened_setting(ctx.sealer, r.key, r.value)
                                 : integrations::masked_setting(r.key, r.value);
              docs.push_back(settings::setting_to_json(r));
            }
            http::send_json(res, 200, {{"documents", docs}, {"total", docs.size()}});
          }));

  api.Post("/api/settings", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                          const auth::AuthUser& user) {
             auto body = http::json_body(req, res, http::Dialect::kService);
             if (!body) return;
             auto user_id = text_member(*body, "userId", res);
             if (!user_id) return;
             auto organisation_id = text_member(*body, "organisationId", res);
             if (!organisation_id) return;
             auto key = text_member(*body, "settingKey", res);
             if (!key) return;
             // text_member gives empty text for a missing key, so this test also catches absence.
             // A length of 256 passes and 257 is refused.
             if (key->empty() || key->size() > kMaxKeyLength) {
               http::service_error(res, 400, "settingKey is required (at most 256 characters)", "INVALID_ARGUMENT");
               return;
             }
             // Only absence is refused: an explicit null is a value and goes on to be stored.
             if (!body->contains("settingValue")) {
               http::service_error(res, 400, "settingValue is required", "INVALID_ARGUMENT");
               return;
             }
             if (!scope_allowed(ctx, user, *user_id, *organisation_id, res)) return;
             // scope_allowed has ruled out two empty ids, so organisation_id is set here. A record
             // that also names the caller as its user needs membership only, not a managing role.
             if (user_id->empty() && !manages(ctx, user.id, *organisation_id)) {
               http::service_error(res, 403, kWorkspaceWriteRefused, "FORBIDDEN");
               return;
             }
             // Sealing comes before the upsert, so the database is handed the sealed form of a
             // credential.
             json stored = integrations::sealed_setting(ctx.sealer, *key, (*body)["settingValue"]);
             auto record = settings::upsert_setting(ctx.store, *user_id, *organisation_id, *key, stored);
             // upsert_setting returns the value it was given, here the sealed one, so it is opened
             // again for the reply. No role check is needed: whoever gets this far owns the record
             // or manages the workspace.
             record.value = integrations::opened_setting(ctx.sealer, record.key, record.value);
             http::send_json(res, 200, {{"document", settings::setting_to_json(record)}});
           }));
}

}  // namespace velmora::routes
