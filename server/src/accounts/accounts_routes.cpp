// The accounts backend under /v1: the account, its e-mail sessions and tokens, and the documents
// of the four collections the client uses, answered in the backend's own JSON shapes. Every
// request must name this server's project; documents are filtered by who may read them, and a
// refused change answers 401 with a message that mentions the missing permission.
#include "accounts/accounts_routes.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "accounts/document_queries.h"
#include "auth/auth.h"
#include "auth/passwords.h"
#include "auth/users_repo.h"
#include "auth/validation.h"
#include "db/documents_repo.h"
#include "http/http_util.h"
#include "util/crypto.h"
#include "util/json_parse.h"
#include "util/json_text.h"
#include "util/time_util.h"

namespace velmora::routes {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr const char* kGuestScope = "User (role: guests) missing scopes ([\"account\"])";
// The delay before each sign-in attempt grows by this much per failure of the account in the
// window, up to the maximum.
constexpr int kDelayStepMs = 100;
constexpr int kMaxDelayMs = 2000;
constexpr const char* kInvalidCredentials = "Invalid credentials. Please check the email and password.";
constexpr const char* kRateLimited =
    "Rate limit for the current endpoint has been exceeded. Please try again after some time.";
constexpr const char* kProjectNotFound = "Project with the requested ID could not be found.";
constexpr const char* kDatabaseNotFound = "Database not found";
constexpr const char* kCollectionNotFound = "Collection with the requested ID could not be found.";
constexpr const char* kDocumentNotFound = "Document with the requested ID could not be found.";
constexpr const char* kDocumentExists =
    "Document with the requested ID already exists. Try again with a different ID or use ID.unique() to generate a "
    "unique ID.";

void denied(Response& res, const std::string& action, const std::string& why) {
  http::accounts_error(res, 401,
                       "The current user is not authorized to perform the requested action: missing \"" + action +
                           "\" permission (" + why + ").",
                       "user_unauthorized");
}

bool project_ok(const Request& req, Response& res, ServerContext& ctx) {
  if (req.get_header_value("X-Appwrite-Project") == ctx.config.project_id) return true;
  http::accounts_error(res, 404, kProjectNotFound, "project_not_found");
  return false;
}

using SessionHandler = std::function<void(const Request&, Response&, const auth::AuthUser&)>;

// The handler, run only for a request that names this project and carries a live session; any
// other request is answered 404 (project) or 401 (guest) in the backend's dialect.
httplib::Server::Handler with_session(ServerContext& ctx, SessionHandler handler) {
  return [&ctx, handler = std::move(handler)](const Request& req, Response& res) {
    if (!project_ok(req, res, ctx)) return;
    auto user = ctx.auth.session_user(req);
    if (!user) {
      http::accounts_error(res, 401, kGuestScope, "general_unauthorized_scope");
      return;
    }
    handler(req, res, *user);
  };
}

json account_json(const auth::User& u) {
  return {{"$id", u.id},
          {"$createdAt", iso8601(u.created_at)},
          {"$updatedAt", iso8601(u.updated_at)},
          {"name", u.name},
          {"registration", iso8601(u.created_at)},
          {"status", true},
          {"labels", json::array()},
          {"passwordUpdate", iso8601(u.created_at)},
          {"email", u.email},
          {"phone", ""},
          {"emailVerification", false},
          {"phoneVerification", false},
          {"mfa", false},
          {"prefs", json::object()},
          {"targets", json::array()},
          {"accessedAt", iso8601(u.updated_at)}};
}

json session_json(const auth::Session& s, const std::string& email) {
  return {{"$id", s.id},
          {"$createdAt", iso8601(s.created_at)},
          {"$updatedAt", iso8601(s.created_at)},
          {"userId", s.user_id},
          {"expire", iso8601(s.expires_at)},
          {"provider", "email"},
          {"providerUid", email},
          {"providerAccessToken", ""},
          {"providerAccessTokenExpiry", ""},
          {"providerRefreshToken", ""},
          {"ip", s.ip},
          {"osCode", ""},
          {"osName", ""},
          {"osVersion", ""},
          {"clientType", ""},
          {"clientCode", ""},
          {"clientName", ""},
          {"clientVersion", ""},
          {"clientEngine", ""},
          {"clientEngineVersion", ""},
          {"deviceName", ""},
          {"deviceBrand", ""},
          {"deviceModel", ""},
          {"countryCode", "--"},
          {"countryName", "Unknown"},
          {"current", true},
          {"factors", json::array({"password"})},
          {"secret", ""},
          {"mfaUpdatedAt", ""}};
}

// The n-th captured path segment of the route's pattern.
std::string seg(const Request& req, size_t n) { return n < req.matches.size() ? req.matches[n].str() : std::string(); }

// ---- account -------------------------------------------------------------------------------

// The session cookie, with Secure whenever the answer travels over TLS or beyond this machine.
std::string session_cookie(const Request& req, const std::string& name, const std::string& value, int64_t max_age_s) {
  std::string cookie =
      name + "=" + value + "; Path=/; Max-Age=" + std::to_string(max_age_s) + "; HttpOnly; SameSite=None";
  if (http::wants_secure_cookie(req)) cookie += "; Secure";
  return cookie;
}

void create_email_session(const Request& req, Response& res, ServerContext& ctx) {
  if (!project_ok(req, res, ctx)) return;
  auto body = http::json_body(req, res, http::Dialect::kAccounts);
  if (!body) return;
  if (!(*body)["email"].is_string() || !(*body)["password"].is_string()) {
    http::accounts_error(res, 400, "Invalid `email` or `password` param: both are required texts.",
                         "general_argument_invalid");
    return;
  }
  std::string email = auth::normalise_email((*body)["email"].get<std::string>());
  std::string password = (*body)["password"].get<std::string>();
  std::string address = http::client_address(req);
  int64_t now = ctx.now();
  // The lock-out counts an account's failures per client address, so failures from elsewhere
  // never lock its owner out; over all addresses they only slow every attempt a little more.
  std::string pair = email + '\n' + address;
  if (ctx.email_failures.blocked(pair, now) || ctx.address_failures.blocked(address, now)) {
    http::accounts_error(res, 429, kRateLimited, "general_rate_limit_exceeded");
    return;
  }
  int failures = ctx.account_failures.count(email, now);
  if (failures > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(failures * kDelayStepMs, kMaxDelayMs)));
  auto user = auth::find_user_by_email(ctx.store, email);
  bool valid = user ? auth::verify_password(password, user->password_hash) : auth::verify_password_of_nobody(password);
  if (!valid) {
    ctx.email_failures.record_failure(pair, now);
    ctx.account_failures.record_failure(email, now);
    ctx.address_failures.record_failure(address, now);
    http::accounts_error(res, 401, kInvalidCredentials, "user_invalid_credentials");
    return;
  }
  ctx.email_failures.clear(pair);
  std::string secret = crypto::random_hex(32);
  auth::Session session =
      auth::create_session(ctx.store, user->id, crypto::sha256_hex(secret), address, ctx.config.session_ttl_ms);
  const std::string cookie = ctx.auth.session_cookie_name();
  res.set_header("Set-Cookie", session_cookie(req, cookie, secret, ctx.config.session_ttl_ms / 1000));
  res.set_header("X-Fallback-Cookies", json{{cookie, secret}}.dump());
  http::send_json(res, 201, session_json(session, user->email));
}

void delete_session(const Request& req, Response& res, ServerContext& ctx, const auth::AuthUser& user) {
  std::string id = seg(req, 1);
  if (id == "current") id = user.session_id;
  auto session = auth::find_session_by_id(ctx.store, id);
  if (!session || session->user_id != user.id) {
    http::accounts_error(res, 404, "The current user session could not be found.", "user_session_not_found");
    return;
  }
  auth::delete_session(ctx.store, id);
  if (id == user.session_id) res.set_header("Set-Cookie", session_cookie(req, ctx.auth.session_cookie_name(), "", 0));
  res.status = 204;
}

// ---- documents -----------------------------------------------------------------------------

enum class Collection { kUserOrganisations, kOrganisations, kLlmUserSettings, kIntegrationData };

std::optional<Collection> collection_named(const std::string& name) {
  static const std::map<std::string, Collection> kCollections = {
      {db::kUserOrganisations, Collection::kUserOrganisations},
      {db::kOrganisations, Collection::kOrganisations},
      {db::kLlmUserSettings, Collection::kLlmUserSettings},
      {db::kIntegrationData, Collection::kIntegrationData},
  };
  auto it = kCollections.find(name);
  if (it == kCollections.end()) return std::nullopt;
  return it->second;
}

db::ReadRule read_rule(Collection c, const std::string& user_id) {
  switch (c) {
    case Collection::kUserOrganisations: return {db::ReadScope::kFieldIsUser, "user_id", user_id};
    case Collection::kLlmUserSettings: return {db::ReadScope::kFieldIsUser, "userId", user_id};
    case Collection::kOrganisations: return {db::ReadScope::kIdIsMemberOrganisation, "", user_id};
    case Collection::kIntegrationData: return {db::ReadScope::kFieldIsMemberOrganisation, "organisation_id", user_id};
  }
  return {};
}

bool can_read(ServerContext& ctx, Collection c, const db::Document& d, const std::string& user_id) {
  switch (c) {
    case Collection::kUserOrganisations: return json_text(d.data, "user_id") == user_id;
    case Collection::kLlmUserSettings: return json_text(d.data, "userId") == user_id;
    case Collection::kOrganisations: return db::is_member(ctx.store, user_id, d.id);
    case Collection::kIntegrationData: return db::is_member(ctx.store, user_id, json_text(d.data, "organisation_id"));
  }
  return false;
}

using DocumentHandler = void (*)(const Request&, Response&, ServerContext&, const auth::AuthUser&, Collection);

// A document handler, run only for a signed-in caller naming this server's database and one of
// the known collections; anything else is answered 401 or 404 before it runs.
httplib::Server::Handler with_documents(ServerContext& ctx, DocumentHandler handler) {
  return with_session(ctx, [&ctx, handler](const Request& req, Response& res, const auth::AuthUser& user) {
    if (seg(req, 1) != ctx.config.database_id) {
      http::accounts_error(res, 404, kDatabaseNotFound, "database_not_found");
      return;
    }
    auto c = collection_named(seg(req, 2));
    if (!c) {
      http::accounts_error(res, 404, kCollectionNotFound, "collection_not_found");
      return;
    }
    handler(req, res, ctx, user, *c);
  });
}

// Document ids: "unique()", or up to 36 of a-z A-Z 0-9 . - _ not starting with a special character.
bool valid_document_id(const std::string& id) {
  if (id.empty() || id.size() > 36) return false;
  if (!std::isalnum(static_cast<unsigned char>(id[0]))) return false;
  return std::all_of(id.begin(), id.end(),
                     [](unsigned char ch) { return std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_'; });
}

// The fields of a create or update body: `data` as an object or as the JSON text of one, with
// system members ($…) dropped because the server owns them.
std::optional<json> data_member(const json& body, Response& res) {
  json data = body.contains("data") ? body["data"] : json::object();
  if (data.is_string()) {
    util::ParsedJson parsed = util::parse_json(data.get<std::string>());
    if (parsed.problem == util::JsonProblem::kTooDeep) {
      http::accounts_error(res, 400, "Invalid `data` param: " + util::too_deep_message("the value"),
                           "document_invalid_structure");
      return std::nullopt;
    }
    data = std::move(parsed.value);
  }
  if (!data.is_object()) {
    http::accounts_error(res, 400, "Invalid `data` param: Value must be a valid JSON object",
                         "document_invalid_structure");
    return std::nullopt;
  }
  for (auto it = data.begin(); it != data.end();) {
    if (!it.key().empty() && it.key()[0] == '$')
      it = data.erase(it);
    else
      ++it;
  }
  return data;
}

// The queries of a listing; writes the 400 and yields nothing for a query it does not understand.
std::optional<db::ListQuery> parse_queries(const Request& req, Response& res) {
  auto texts = http::query_texts(req);
  std::string error = texts ? "" : texts.error();
  std::optional<db::ListQuery> q;
  if (texts) q = accounts::parse_document_queries(*texts, error);
  if (!q) http::accounts_error(res, 400, error, "general_query_invalid");
  return q;
}

void list_documents(const Request& req, Response& res, ServerContext& ctx, const auth::AuthUser& user, Collection c) {
  auto q = parse_queries(req, res);
  if (!q) return;
  db::DocumentList list = db::list_documents(ctx.store, seg(req, 2), *q, read_rule(c, user.id));
  json docs = json::array();
  for (const auto& d : list.documents) docs.push_back(db::document_json(d, ctx.config.database_id));
  http::send_json(res, 200, {{"total", list.total}, {"documents", docs}});
}

void get_document(const Request& req, Response& res, ServerContext& ctx, const auth::AuthUser& user, Collection c) {
  auto d = db::get_document(ctx.store, seg(req, 2), seg(req, 3));
  if (!d || !can_read(ctx, c, *d, user.id)) {
    http::accounts_error(res, 404, kDocumentNotFound, "document_not_found");
    return;
  }
  http::send_json(res, 200, db::document_json(*d, ctx.config.database_id));
}

// Whether a caller holding `role` may create a membership with the role `data` names: an owner
// grants any role, an admin "admin" or "member", anyone else only "member".
bool may_grant(const std::string& role, const json& data) {
  if (role == "owner") return true;
  std::string wanted = json_text(data, "role");
  if (wanted == "member") return true;
  return role == "admin" && wanted == "admin";
}

// Whether the user may create `data` in the collection; writes the refusal otherwise.
bool may_create(ServerContext& ctx, Collection c, const json& data, const std::string& user_id, Response& res) {
  switch (c) {
    case Collection::kOrganisations:
      return true;  // any signed-in user may start a workspace; membership makes it theirs
    case Collection::kUserOrganisations: {
      if (json_text(data, "user_id") != user_id) {
        denied(res, "create", "a membership can only be created for yourself");
        return false;
      }
      // Joining is only allowed into a workspace you created yourself, so nobody can add
      // themselves to someone else's workspace by writing a membership.
      std::string org = json_text(data, "organisation_id");
      auto o = org.empty() ? std::nullopt : db::get_document(ctx.store, db::kOrganisations, org);
      auto role = db::member_role(ctx.store, user_id, org);
      if (!o || (o->created_by != user_id && !role)) {
        denied(res, "create", "you can only join a workspace you created");
        return false;
      }
      // The creator's first membership may take any role; later ones no more than the caller holds.
      if (!role && !db::has_members(ctx.store, org)) role = "owner";
      if (!may_grant(role.value_or("member"), data)) {
        denied(res, "create", "your role in this workspace cannot grant that role");
        return false;
      }
      return true;
    }
    case Collection::kIntegrationData:
      if (!db::is_member(ctx.store, user_id, json_text(data, "organisation_id"))) {
        denied(res, "create", "records can only be added to a workspace you belong to");
        return false;
      }
      return true;
    case Collection::kLlmUserSettings:
      denied(res, "create", "knowledge settings are provisioned by the service");
      return false;
  }
  return false;
}

void create_document(const Request& req, Response& res, ServerContext& ctx, const auth::AuthUser& user, Collection c) {
  // Every attempt counts, as with the accounts backend's abuse limit; a client is expected to
  // wait and try again (the page's import waits about a minute).
  if (!ctx.document_creates.allow(user.id, ctx.now())) {
    http::accounts_error(res, 429, kRateLimited, "general_rate_limit_exceeded");
    return;
  }
  auto body = http::json_body(req, res, http::Dialect::kAccounts);
  if (!body) return;
  if (!(*body)["documentId"].is_string()) {
    http::accounts_error(res, 400, "Param \"documentId\" is not optional.", "general_argument_invalid");
    return;
  }
  std::string id = (*body)["documentId"].get<std::string>();
  if (id == "unique()") id = crypto::unique_id();
  if (!valid_document_id(id)) {
    http::accounts_error(
        res, 400,
        "Invalid `documentId` param: Parameter must contain at most 36 chars. Valid chars are a-z, A-Z, "
        "0-9, period, hyphen, and underscore. Can't start with a special char",
        "general_argument_invalid");
    return;
  }
  auto data = data_member(*body, res);
  if (!data) return;
  if (!may_create(ctx, c, *data, user.id, res)) return;
  auto d = db::create_document(ctx.store, seg(req, 2), id, *data, user.id);
  if (!d) {
    http::accounts_error(res, 409, kDocumentExists, "document_already_exists");
    return;
  }
  http::send_json(res, 201, db::document_json(*d, ctx.config.database_id));
}

void update_document(const Request& req, Response& res, ServerContext& ctx, const auth::AuthUser& user, Collection c) {
  auto body = http::json_body(req, res, http::Dialect::kAccounts);
  if (!body) return;
  const std::string& collection = seg(req, 2);
  const std::string& id = seg(req, 3);
  auto existing = db::get_document(ctx.store, collection, id);
  if (!existing || !can_read(ctx, c, *existing, user.id)) {
    http::accounts_error(res, 404, kDocumentNotFound, "document_not_found");
    return;
  }
  if (c != Collection::kOrganisations) {
    denied(res, "update", "documents of this collection cannot be changed");
    return;
  }
  auto role = db::member_role(ctx.store, user.id, id);
  if (!role || (*role != "owner" && *role != "admin")) {
    denied(res, "update", "only a workspace owner or admin may change it");
    return;
  }
  auto data = data_member(*body, res);
  if (!data) return;
  auto d = db::update_document(ctx.store, collection, id, *data);
  if (!d) {
    http::accounts_error(res, 404, kDocumentNotFound, "document_not_found");
    return;
  }
  http::send_json(res, 200, db::document_json(*d, ctx.config.database_id));
}

}  // namespace

void register_accounts_routes(httplib::Server& v1, ServerContext& ctx) {
  v1.Get("/v1/account", with_session(ctx, [&ctx](const Request&, Response& res, const auth::AuthUser& user) {
           auto u = auth::find_user_by_id(ctx.store, user.id);
           http::send_json(res, 200, account_json(*u));
         }));
  v1.Post("/v1/account/jwts", with_session(ctx, [&ctx](const Request&, Response& res, const auth::AuthUser& user) {
            http::send_json(res, 201, {{"jwt", ctx.auth.issue_token(user.id, user.session_id)}});
          }));
  v1.Post("/v1/account/sessions/email",
          [&ctx](const Request& req, Response& res) { create_email_session(req, res, ctx); });
  v1.Delete(R"(/v1/account/sessions/([^/]+))",
            with_session(ctx, [&ctx](const Request& req, Response& res, const auth::AuthUser& user) {
              delete_session(req, res, ctx, user);
            }));
  v1.Patch("/v1/account/name", with_session(ctx, [&ctx](const Request& req, Response& res, const auth::AuthUser& user) {
             auto body = http::json_body(req, res, http::Dialect::kAccounts);
             if (!body) return;
             if (!(*body)["name"].is_string() || (*body)["name"].get<std::string>().size() > 128) {
               http::accounts_error(res, 400,
                                    "Invalid `name` param: Value must be a valid string and at most 128 chars",
                                    "general_argument_invalid");
               return;
             }
             auto u = auth::update_user_name(ctx.store, user.id, (*body)["name"].get<std::string>());
             http::send_json(res, 200, account_json(*u));
           }));

  const std::string docs = R"(/v1/databases/([^/]+)/collections/([^/]+)/documents)";
  v1.Get(docs, with_documents(ctx, list_documents));
  v1.Post(docs, with_documents(ctx, create_document));
  v1.Get(docs + "/([^/]+)", with_documents(ctx, get_document));
  v1.Patch(docs + "/([^/]+)", with_documents(ctx, update_document));
}

}  // namespace velmora::routes
