// HTTP only: parse, check, answer. Outside systems' failures are answered as sentences (a 502 for
// Test, per endpoint in the results for the fetches), never as a 500. Test, Fetch and Sync to
// knowledge run on the job runner under one deadline per call (http/job_answer.h).
#include "integrations/integrations_routes.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "data/typed_tables.h"
#include "db/documents_repo.h"
#include "http/caller.h"
#include "http/http_util.h"
#include "http/job_answer.h"
#include "integrations/connector.h"
#include "integrations/integrations_repo.h"
#include "integrations/knowledge_sync.h"
#include "integrations/secret_box.h"
#include "util/text.h"
#include "util/time_util.h"

namespace velmora::routes {
namespace {

using integrations::Connector;
using integrations::Integration;
using nlohmann::json;

constexpr const char* kIdRequired = "integrationId is required";
constexpr const char* kNotFound = "This integration is not in your integration list. Save it first, then try again.";
constexpr const char* kNoEndpoints = "This integration has no endpoints. Add at least one endpoint with a data URL.";
constexpr const char* kNoWorkspace = "Create or join a workspace before fetching records.";
constexpr const char* kNothingToSync = "No records are stored for this integration yet. Fetch it first, then sync.";
// Counted in bytes. It shortens the resource, summary and status of an audit entry; the action has
// its own limit and is refused instead of cut.
constexpr size_t kMaxAuditText = 2000;

// Built by target_of after its checks, so it has at least one endpoint. It owns its copy of the
// integration and can be moved into a job; a Connector keeps a reference to that copy, so the
// Target has to outlive the Connector.
struct Target {
  Integration integration;
  std::string organisation_id;  // "" without a workspace
};

integrations::OutboundPolicy policy_of(const ServerConfig& cfg) {
  integrations::OutboundPolicy p;
  p.allow_private = cfg.integrations_allow_private;
  p.allow_http = cfg.integrations_allow_http;
  p.total_timeout_ms = static_cast<long>(cfg.integrations_timeout_ms);
  // Connecting may not take longer than the whole request: if the connect limit were 10000 ms and
  // the configured total 5000 ms, both would be 5000 ms.
  p.connect_timeout_ms = std::min<long>(p.connect_timeout_ms, p.total_timeout_ms);
  return p;
}

// A missing member, a null, a number and a blank string all give "", so callers need only one
// emptiness test. The JSON type is checked first because get<std::string> throws on any other
// type.
std::string text_member(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? trim(it->get<std::string>()) : "";
}

// The workspace named in the body (the caller must belong to it), else the caller's own.
std::optional<std::string> body_workspace(ServerContext& ctx, const json& body, const auth::AuthUser& user,
                                          httplib::Response& res) {
  std::string org = text_member(body, "organisationId");
  if (!org.empty()) {
    // Membership is checked before the id is used for any lookup, since the settings and audit
    // queries filter by this id and do not check membership themselves.
    if (!db::is_member(ctx.store, user.id, org)) {
      http::service_error(res, 403, http::kNotYourWorkspace, "FORBIDDEN");
      return std::nullopt;
    }
    return org;
  }
  // An empty string is a valid result here and means the caller has no workspace. Only nullopt
  // means refusal, and then the response is already written, so callers just return.
  auto orgs = db::organisations_of(ctx.store, user.id);
  return orgs.empty() ? std::string() : orgs.front();
}

// The caller's integration named by the body, with its secrets opened; writes the refusal and
// yields nothing when it cannot be used.
std::optional<Target> target_of(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                                const auth::AuthUser& user) {
  auto body = http::json_body(req, res, http::Dialect::kService);
  if (!body) return std::nullopt;
  std::string id = text_member(*body, "integrationId");
  if (id.empty()) {
    http::service_error(res, 400, kIdRequired, "INVALID_ARGUMENT");
    return std::nullopt;
  }
  auto org = body_workspace(ctx, *body, user, res);
  if (!org) return std::nullopt;
  // The list is looked up for the workspace settled above, so the same integrationId can be found
  // in one workspace and be unknown in another.
  auto list = integrations::stored_integration_list(ctx.store, user.id, *org);
  if (list) {
    json opened = integrations::open_list(ctx.sealer, *list);
    for (const json& entry : opened) {
      // The order of the tests matters: value() throws on anything but an object, and operator[]
      // on a const json needs the key to exist. Entries with a missing or non-text id are passed
      // over, and the first match wins.
      if (entry.is_object() && entry.value("id", json()).is_string() && entry["id"].get<std::string>() == id) {
        Target t{integrations::integration_from(entry), *org};
        if (t.integration.endpoints.empty()) {
          // An integration without endpoints is refused here with 422, so the jobs can loop over
          // the endpoints without handling an empty list.
          http::service_error(res, 422, kNoEndpoints, "NO_ENDPOINTS");
          return std::nullopt;
        }
        return t;
      }
    }
  }
  // Reached both when no list is stored and when no entry has this id; the caller gets the same
  // 404 for either.
  http::service_error(res, 404, kNotFound, "NOT_FOUND");
  return std::nullopt;
}

std::string endpoint_error(const integrations::Endpoint& e, const std::string& error) {
  return Integration::endpoint_name(e) + ": " + error;
}

std::string capped(const std::string& text) {
  return text.size() > kMaxAuditText ? text.substr(0, kMaxAuditText) : text;
}

// Jobs are counted per workspace; a caller without one counts alone.
std::string knowledge_stopped_text(const integrations::KnowledgeOutcome& outcome) {
  // The first number counts the records that were stored, the second all that were to be synced:
  // 12 and 50 read as "12 of 50 records".
  return "The sync to knowledge ran past its time limit and stopped after " + std::to_string(outcome.created) + " of " +
         std::to_string(outcome.total) + " records; the others were left as they were.";
}

// Workspace w1 gives "w1"; user u7 without a workspace gives "user:u7". The prefix keeps a user's
// key apart from a workspace's key.
std::string job_key(const Target& target, const auth::AuthUser& user) {
  return target.organisation_id.empty() ? "user:" + user.id : target.organisation_id;
}

// Adds the limits of the whole call to the limits of a single request. The deadline is a fixed
// point in time shared by all endpoints, so a slow first endpoint leaves less for the next. The
// stop flag is borrowed from the job runner and must stay alive while the policy is in use.
integrations::OutboundPolicy call_policy(const ServerConfig& cfg, util::Deadline deadline,
                                         const std::atomic<bool>* stopping) {
  integrations::OutboundPolicy p = policy_of(cfg);
  p.deadline = deadline;
  p.deadline_total_ms = static_cast<long>(cfg.integrations_call_deadline_ms);
  p.cancelled = stopping;
  return p;
}

// Reads the first page of each endpoint with one Connector and stores no records. A failing
// endpoint does not end the loop, so one answer tells the user about all of them.
http::JobAnswer test_integration(ServerContext& ctx, integrations::TokenCache& tokens, const Target& target,
                                 util::Deadline deadline) {
  Connector connector(target.integration, call_policy(ctx.config, deadline, &ctx.jobs->stopping()), tokens, ctx.clock,
                      ctx.config.integrations_record_cap);
  json results = json::array();
  std::vector<std::string> errors;
  for (const auto& endpoint : target.integration.endpoints) {
    auto start = std::chrono::steady_clock::now();
    auto fetched = connector.fetch(endpoint, true);
    int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Counts as a failure only when no records came back. A list cut at the cap reports an error
    // but still has its first records, which proves that the connection works.
    if (!fetched.ok() && fetched.records.empty()) {
      errors.push_back(endpoint_error(endpoint, fetched.error));
      continue;
    }
    results.push_back({{"endpoint", Integration::endpoint_name(endpoint)},
                       {"endpointId", endpoint.id},
                       {"rows", fetched.records.size()},
                       {"elapsedMs", elapsed}});
  }
  if (errors.empty()) return {200, {{"results", results}}};
  std::string message;
  for (const auto& e : errors) message += (message.empty() ? "" : " ") + e;
  // Redaction runs on the joined text, so it also covers the endpoint names placed in front of
  // each error. The 502 still carries the results of the endpoints that answered.
  message = connector.redact(message);
  return {502, {{"error", message}, {"message", message}, {"code", "INTEGRATION_TEST_FAILED"}, {"results", results}}};
}

http::JobAnswer sync_integration(ServerContext& ctx, integrations::TokenCache& tokens, const Target& target,
                                 const std::string& user_id, util::Deadline deadline) {
  const Integration& integration = target.integration;
  Connector connector(integration, call_policy(ctx.config, deadline, &ctx.jobs->stopping()), tokens, ctx.clock,
                      ctx.config.integrations_record_cap);
  // Taken once before the loop, so the records of all endpoints in this sync share one timestamp,
  // the same one the answer reports.
  std::string synced_at = iso8601(ctx.now());
  json results = json::array();
  for (const auto& endpoint : integration.endpoints) {
    auto fetched = connector.fetch(endpoint, false);
    // Filled by position, and every field is a string, so a swapped pair would still compile. Keep
    // this order equal to the declaration of RecordBatch.
    integrations::RecordBatch batch{target.organisation_id,
                                    user_id,
                                    integration.id,
                                    endpoint.id,
                                    integration.type,
                                    endpoint.data_type,
                                    Integration::endpoint_name(endpoint),
                                    synced_at};
    // Records are stored even when fetch also reports an error, so a cut or partly read list keeps
    // what arrived. With no records the write is skipped.
    int64_t stored =
        fetched.records.empty() ? 0 : integrations::store_integration_records(ctx.store, batch, fetched.records);
    // The endpoint's typed table is built now, in small write jobs, from every record fetched (up
    // to the cap), rather than by the first question in one long job.
    if (stored > 0) {
      data::typed_table(ctx.store.database, target.organisation_id,
                        {"src:integration:" + integration.id + ":" + endpoint.id,
                         Integration::endpoint_name(endpoint),
                         {{integration.id, endpoint.id}}});
    }
    // "ok" and "stored" are independent: an endpoint above the cap has ok false, a positive stored
    // count and an error sentence. The overall status stays 200, so a client has to look at each
    // endpoint's result.
    json result = {{"endpointId", endpoint.id}, {"ok", fetched.ok()}, {"stored", stored}};
    if (!fetched.ok()) result["error"] = connector.redact(endpoint_error(endpoint, fetched.error));
    results.push_back(std::move(result));
  }
  return {200, {{"syncedAt", synced_at}, {"results", results}}};
}

}  // namespace

void register_integrations_routes(httplib::Server& api, ServerContext& ctx) {
  // The handlers and the jobs hold the cache by shared_ptr, so it lives as long as the last of
  // them. Tokens fetched by a test can then serve a later sync.
  auto tokens = std::make_shared<integrations::TokenCache>();

  api.Post("/api/integrations/test",
           http::with_caller(
               ctx, [&ctx, tokens](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
                 auto target = target_of(ctx, req, res, user);
                 if (!target) return;
                 std::string key = job_key(*target, user);  // before the target moves into the job
                 http::answer_from_job(ctx, res, key, ctx.config.integrations_call_deadline_ms,
                                       [&ctx, tokens, target = std::move(*target)](util::Deadline deadline) {
                                         return test_integration(ctx, *tokens, target, deadline);
                                       });
               }));

  api.Post("/api/integrations/sync",
           http::with_caller(
               ctx, [&ctx, tokens](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
                 auto target = target_of(ctx, req, res, user);
                 if (!target) return;
                 // Records are stored and looked up under an organisation id, so a sync without
                 // one is refused. The test route has no such check because it stores no records.
                 if (target->organisation_id.empty()) {
                   http::service_error(res, 400, kNoWorkspace, "NO_WORKSPACE");
                   return;
                 }
                 std::string key = job_key(*target, user);
                 http::answer_from_job(
                     ctx, res, key, ctx.config.integrations_call_deadline_ms,
                     [&ctx, tokens, target = std::move(*target), user_id = user.id](util::Deadline deadline) {
                       return sync_integration(ctx, *tokens, target, user_id, deadline);
                     });
               }));

  api.Post(
      "/api/integrations/sync-knowledge",
      http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
        // This route shares the checks of the other two, so an integration that has lost its
        // endpoints is refused even if records from earlier fetches are still stored.
        auto target = target_of(ctx, req, res, user);
        if (!target) return;
        if (target->organisation_id.empty()) {
          http::service_error(res, 400, kNoWorkspace, "NO_WORKSPACE");
          return;
        }
        std::string key = job_key(*target, user);
        http::answer_from_job(
            ctx, res, key, ctx.config.integrations_call_deadline_ms,
            [&ctx, target = std::move(*target), user_id = user.id](util::Deadline deadline) -> http::JobAnswer {
              // The cap applies to each endpoint's fetch, while this reads the records of the
              // whole integration, hence the larger limit: a cap of 1000 allows 10000 records
              // here.
              auto records = integrations::integration_records(ctx.store, target.organisation_id, target.integration.id,
                                                               ctx.config.integrations_record_cap * 10);
              if (records.empty())
                return {409, {{"error", kNothingToSync}, {"message", kNothingToSync}, {"code", "NOTHING_TO_SYNC"}}};
              auto outcome =
                  integrations::sync_to_knowledge(ctx.store, user_id, target.organisation_id, target.integration.id,
                                                  target.integration.name, records, deadline);
              json counts{{"created", outcome.created}, {"failed", outcome.failed}, {"total", outcome.total}};
              // Running out of time is answered with 504, but the counts stay in the body because
              // update() only adds the error members. Records finished before the deadline remain
              // in the knowledge dataset.
              if (outcome.stopped) {
                std::string text = knowledge_stopped_text(outcome);
                counts.update({{"error", text}, {"message", text}, {"code", "DEADLINE_EXCEEDED"}});
                return {504, counts};
              }
              return {200, counts};
            });
      }));

  api.Post("/api/agent/audit", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                             const auth::AuthUser& user) {
             auto body = http::json_body(req, res, http::Dialect::kService);
             if (!body) return;
             auto org = body_workspace(ctx, *body, user, res);
             if (!org) return;
             integrations::AuditEntry entry;
             entry.organisation_id = *org;
             entry.user_id = user.id;
             entry.action = text_member(*body, "action");
             // An overlong action is refused, not shortened. text_member has already trimmed it,
             // so an action of blanks counts as missing.
             if (entry.action.empty() || entry.action.size() > 100) {
               http::service_error(res, 400, "action is required (at most 100 characters)", "INVALID_ARGUMENT");
               return;
             }
             entry.resource = capped(text_member(*body, "resource"));
             entry.summary = capped(text_member(*body, "summary"));
             entry.status = text_member(*body, "status");
             if (entry.status.empty()) entry.status = "completed";
             entry.status = capped(entry.status);
             // Credentials never reach the log, even when someone types one into a name.
             if (auto list = integrations::stored_integration_list(ctx.store, user.id, *org)) {
               // The secrets are stored sealed and would not match what someone typed, so the list
               // is opened first. The body names no integration, so the secrets of every entry in
               // the list are tried.
               json opened = integrations::open_list(ctx.sealer, *list);
               for (const json& item : opened) {
                 if (!item.is_object()) continue;
                 auto secrets = integrations::integration_from(item).secrets();
                 for (std::string* text : {&entry.action, &entry.resource, &entry.summary})
                   *text = integrations::redact(*text, secrets);
               }
             }
             // The saved copy is answered, not the local entry, because only the copy has the id
             // and time.
             auto saved = integrations::add_audit_entry(ctx.store, entry);
             http::send_json(res, 201, {{"data", integrations::audit_json(saved)}});
           }));

  api.Get("/api/agent/audit", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                            const auth::AuthUser& user) {
            // On a refusal the response has already been written. An empty organisation id makes
            // audit_entries fall back to the entries this user wrote without a workspace.
            auto workspace = http::requested_workspace(req, res, ctx, user);
            if (workspace.outcome == http::WorkspaceLookup::kRefused) return;
            auto limit = http::limit_param(req, res, 25, 200);
            if (!limit) return;
            json data = json::array();
            for (const auto& e : integrations::audit_entries(ctx.store, workspace.organisation_id, user.id, *limit))
              data.push_back(integrations::audit_json(e));
            // The total is the number of entries in this answer, not of all that are stored.
            http::send_json(res, 200, {{"data", data}, {"total", data.size()}});
          }));
}

}  // namespace velmora::routes
