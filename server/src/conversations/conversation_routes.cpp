/*
 * Serves the stored conversations over HTTP: listing, searching, reading messages, deleting,
 * renaming, and a document-style listing driven by JSON queries. Each handler receives the
 * authenticated user from http::with_caller and passes that user's id to the repository, so a
 * request can narrow what is shown but not widen it to other users. Both listings build a
 * ConversationFilter and share list_conversations; they differ in how the filter is parsed and in
 * the JSON they return. In the filter an empty list means no condition, a rule the parsers here
 * have to respect.
 */
#include "conversations/conversation_routes.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "conversations/conversation_search_repo.h"
#include "data/attached_tables.h"
#include "http/caller.h"
#include "http/http_util.h"
#include "util/json_parse.h"
#include "util/text.h"
#include "util/time_util.h"

namespace velmora::conversations {

namespace {

using nlohmann::json;

// Both the default and the upper bound for the plain listing, and the limit handed to the search.
constexpr int64_t kPageSize = 50;
constexpr int64_t kDefaultDocumentLimit = 25;
// A larger limit is refused in parse_document_queries, whereas list_handler quietly lowers its own
// to kPageSize. The error text there repeats this number.
constexpr int64_t kMaxDocumentLimit = 5000;
constexpr std::size_t kMaxNameLength = 200;
constexpr const char* kCollection = "ai_conversations";
constexpr const char* kNotFoundText = "Conversation not found";
constexpr const char* kOtherUserText = "You do not have permission to read another user's conversations";

// Stored times are milliseconds; the division drops the fraction, so 1999 becomes 1.
int64_t seconds(int64_t ms) { return ms / 1000; }

json summary_json(const Conversation& c) {
  return {{"id", c.id},
          {"name", c.name},
          {"created_at", seconds(c.created_at)},
          {"updated_at", seconds(c.updated_at)},
          {"source", c.source}};
}

// The same values appear under several names, and the spelling decides the format: createdAt and
// $createdAt are ISO 8601 text, created_at is whole seconds. The id and the name are repeated in
// the same way.
json document_json(const Conversation& c, const std::string& database_id) {
  return {{"$id", c.id},
          {"$collectionId", kCollection},
          {"$databaseId", database_id},
          {"$createdAt", iso8601(c.created_at)},
          {"$updatedAt", iso8601(c.updated_at)},
          {"$permissions", json::array()},
          {"conversation_id", c.id},
          {"name", c.name},
          {"title", c.name},
          {"source", c.source},
          {"userId", c.user_id},
          {"organisationId", c.organisation_id},
          {"createdAt", iso8601(c.created_at)},
          {"updatedAt", iso8601(c.updated_at)},
          {"created_at", seconds(c.created_at)},
          {"updated_at", seconds(c.updated_at)}};
}

json exchange_json(const Exchange& e) {
  return {{"id", e.id},
          {"query", e.query},
          {"answer", e.answer},
          {"sources", e.sources},
          {"usage", e.usage},
          {"richResponse", e.rich_response},
          {"created_at", seconds(e.created_at)}};
}

// A non-negative integer query parameter; `fallback` when absent, nothing when malformed.
std::optional<int64_t> integer_param(const httplib::Request& req, const char* name, int64_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  // Only digits pass, so "-1", "+5" and "1.5" are malformed, as is a parameter present but empty.
  // At most 12 digits fit easily into 64 bits, so stoll below cannot throw.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

// ?search=: our own addition to the listing, the history screen's full-text search.
void search_handler(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                    const auth::AuthUser& user) {
  json data = json::array();
  // An absent source parameter reads as empty text, which parse_source_filter takes as every
  // source.
  for (const SearchHit& hit : search_conversations(ctx.store, user.id, req.get_param_value("search"),
                                                   parse_source_filter(req.get_param_value("source")), kPageSize)) {
    json entry = summary_json(hit.conversation);
    entry["match"] = {{"field", hit.field}, {"snippet", hit.snippet}};
    data.push_back(std::move(entry));
  }
  // Here the total is the number of hits returned, unlike the plain listing, whose total counts
  // the matches beyond the page too.
  http::send_json(res, 200, {{"data", data}, {"total", data.size()}});
}

void list_handler(ServerContext& ctx, const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
  // The presence of the parameter decides, even when it is empty; limit and offset are then not
  // looked at.
  if (req.has_param("search")) return search_handler(ctx, req, res, user);
  ConversationFilter filter;
  filter.sources = parse_source_filter(req.get_param_value("source"));
  std::optional<int64_t> limit = integer_param(req, "limit", kPageSize);
  std::optional<int64_t> offset = integer_param(req, "offset", 0);
  if (!limit || !offset) {
    http::service_error(res, 400, "limit and offset must be non-negative integers", "INVALID_ARGUMENT");
    return;
  }
  // limit=500 is served as 50, and limit=0 gives an empty page that still carries the total.
  filter.limit = std::min(*limit, kPageSize);
  filter.offset = *offset;
  ConversationPage page = list_conversations(ctx.store, user.id, filter);
  json data = json::array();
  for (const Conversation& c : page.conversations) data.push_back(summary_json(c));
  http::send_json(res, 200, {{"data", data}, {"total", page.total}});
}

void messages_handler(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                      const auth::AuthUser& user) {
  std::string id = req.get_param_value("conversationId");
  if (id.empty()) {
    http::service_error(res, 400, "conversationId is required", "INVALID_ARGUMENT");
    return;
  }
  // list_exchanges does not ask whose conversation it reads, so this lookup is what keeps other
  // users' messages out of the answer.
  if (!find_conversation(ctx.store, user.id, id)) {
    http::service_error(res, 404, kNotFoundText, "NOT_FOUND");
    return;
  }
  json data = json::array();
  for (const Exchange& e : list_exchanges(ctx.store, id)) data.push_back(exchange_json(e));
  http::send_json(res, 200, {{"conversationId", id}, {"data", data}});
}

void delete_handler(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                    const auth::AuthUser& user) {
  std::string id = req.matches[1];
  // Read before the deletion because the organisation id is needed afterwards to drop the attached
  // files, when the row no longer exists.
  std::optional<Conversation> found = find_conversation(ctx.store, user.id, id);
  // The second half covers a conversation that disappears between the lookup and the deletion;
  // that request gets the same 404.
  if (!found || !delete_conversation(ctx.store, user.id, id)) {
    http::service_error(res, 404, kNotFoundText, "NOT_FOUND");
    return;
  }
  // Files analysed in this conversation only go with it.
  try {
    data::drop_attached(ctx.store.database, found->organisation_id, id);
  } catch (const db::DbError& e) {
    // The conversation is already deleted at this point, so a failure here is logged and the
    // client still gets success.
    std::fprintf(stderr, "velmora-server: dropping the attached files of a conversation failed: %s\n", e.what());
  }
  http::send_json(res, 200, {{"success", true}, {"id", id}});
}

void rename_handler(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                    const auth::AuthUser& user) {
  auto body = http::json_body(req, res, http::Dialect::kService);
  if (!body) return;
  auto it = body->find("name");
  // A missing name, a name that is not text and one of only whitespace all end as the empty text
  // and share one refusal.
  std::string name = it != body->end() && it->is_string() ? trim(it->get<std::string>()) : "";
  if (name.empty()) {
    http::service_error(res, 400, "name is required", "INVALID_ARGUMENT");
    return;
  }
  if (name.size() > kMaxNameLength) {
    http::service_error(res, 400, "name must be at most 200 characters", "INVALID_ARGUMENT");
    return;
  }
  auto renamed = rename_conversation(ctx.store, user.id, req.matches[1], name);
  if (!renamed) {
    http::service_error(res, 404, kNotFoundText, "NOT_FOUND");
    return;
  }
  http::send_json(res, 200, summary_json(*renamed));
}

void documents_handler(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                       const auth::AuthUser& user) {
  // The path names a database, and only the configured one is served; this is tested before any
  // query is parsed.
  if (req.matches[1] != ctx.config.database_id) {
    http::service_error(res, 404, "Database not found", "NOT_FOUND");
    return;
  }
  auto texts = http::query_texts(req);
  if (!texts) {
    http::service_error(res, 400, texts.error(), "INVALID_QUERY");
    return;
  }
  Result<DocumentQuery> query = parse_document_queries(*texts, user.id);
  if (!query) {
    http::service_error(res, 400, query.error(), "INVALID_QUERY");
    return;
  }
  // A foreign user id is only flagged during parsing, so a malformed query in the same request is
  // answered with 400 before this 403.
  if (query->forbidden) {
    http::service_error(res, 403, kOtherUserText, "FORBIDDEN");
    return;
  }
  ConversationPage page = list_conversations(ctx.store, user.id, query->filter);
  json documents = json::array();
  for (const Conversation& c : page.conversations) documents.push_back(document_json(c, ctx.config.database_id));
  http::send_json(res, 200, {{"total", page.total}, {"documents", documents}});
}

// Maps the accepted spellings to the three columns list_conversations knows. An unknown name is
// reported as an error, because list_conversations would otherwise silently order by updated_at.
std::optional<std::string> order_column(const std::string& attribute) {
  static const std::map<std::string, std::string> kColumns{{"updatedAt", "updated_at"},
                                                           {"$updatedAt", "updated_at"},
                                                           {"updated_at", "updated_at"},
                                                           {"createdAt", "created_at"},
                                                           {"$createdAt", "created_at"},
                                                           {"created_at", "created_at"},
                                                           {"name", "name"},
                                                           {"title", "name"}};
  auto it = kColumns.find(attribute);
  if (it == kColumns.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> texts_of(const json& values) {
  std::vector<std::string> out;
  // Values that are not text are compared by their JSON form, so the number 7 matches the text
  // "7".
  for (const json& v : values) out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  return out;
}

// Keeps the values present in both; `current` empty means "no condition yet".
void narrow(std::vector<std::string>& current, bool& set, std::vector<std::string> values) {
  // `set` tells "no condition yet" from "conditions that left nothing", which an empty list alone
  // cannot. A first call with chat and email, then one with email and api, leaves email; a further
  // one with chat leaves nothing while `set` stays true.
  if (!set) {
    current = std::move(values);
    set = true;
    return;
  }
  std::vector<std::string> kept;
  for (const std::string& v : current) {
    if (std::find(values.begin(), values.end(), v) != values.end()) kept.push_back(v);
  }
  current = std::move(kept);
}

}  // namespace

std::vector<std::string> parse_source_filter(const std::string& filter) {
  std::vector<std::string> sources;
  std::string all = trim(filter);
  // These words count only when they are the whole filter; in "all,chat" the first part is taken
  // as a source named "all".
  if (all.empty() || all == "all" || all == "*") return sources;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing comma leads to one last empty part: substr at the
  // end of the text is valid, and `start` then passes the size and ends the loop. "chat,
  // email,,chat" gives chat and email, since empty and repeated parts are skipped.
  while (start <= filter.size()) {
    std::size_t comma = filter.find(',', start);
    if (comma == std::string::npos) comma = filter.size();
    std::string part = trim(filter.substr(start, comma - start));
    if (!part.empty() && std::find(sources.begin(), sources.end(), part) == sources.end()) sources.push_back(part);
    start = comma + 1;
  }
  return sources;
}

// Each text is one JSON object with a method and, where needed, an attribute and values. Repeated
// queries combine differently: equal conditions are intersected, the first order wins, and the
// last limit or offset wins. The first invalid query ends the parsing with an error.
Result<DocumentQuery> parse_document_queries(const std::vector<std::string>& queries, const std::string& user_id) {
  DocumentQuery out;
  out.filter.limit = kDefaultDocumentLimit;
  bool sources_set = false;
  bool ids_set = false;
  bool ordered = false;
  for (const std::string& text : queries) {
    json q = util::parse_json_or_discarded(text);
    // Parse failures arrive as a discarded value, not as an exception, so they are tested together
    // with the shape.
    if (q.is_discarded() || !q.is_object() || !q.contains("method") || !q["method"].is_string()) {
      return Error{"Invalid query: " + text};
    }
    std::string method = q["method"].get<std::string>();
    std::string attribute;
    if (auto it = q.find("attribute"); it != q.end() && it->is_string()) attribute = it->get<std::string>();
    json values = q.contains("values") ? q["values"] : json::array();
    // A single value outside a list is accepted: "chat" is treated as ["chat"].
    if (!values.is_array()) values = json::array({values});
    if (method == "equal") {
      if (values.empty()) return Error{"Invalid query: equal needs at least one value"};
      // The user condition adds nothing to the filter, since list_conversations is restricted to
      // the caller anyway. One foreign id among several is enough to set the flag.
      if (attribute == "userId" || attribute == "user_id") {
        for (const std::string& v : texts_of(values)) {
          if (v != user_id) out.forbidden = true;
        }
      } else if (attribute == "source") {
        narrow(out.filter.sources, sources_set, texts_of(values));
      } else if (attribute == "$id" || attribute == "id" || attribute == "conversation_id") {
        narrow(out.filter.ids, ids_set, texts_of(values));
      } else {
        return Error{"Invalid query: attribute not found in schema: " + attribute};
      }
    } else if (method == "orderDesc" || method == "orderAsc") {
      std::optional<std::string> column = order_column(attribute);
      if (!column) return Error{"Invalid query: cannot order by " + attribute};
      if (!ordered) {  // the first order decides; later ones would only break ties
        out.filter.order_by = *column;
        out.filter.newest_first = method == "orderDesc";
        ordered = true;
      }
    } else if (method == "limit" || method == "offset") {
      // The integer test comes before get, so 5.0 or "5" is refused and not converted. Zero is
      // allowed for both methods.
      if (values.size() != 1 || !values[0].is_number_integer() || values[0].get<int64_t>() < 0) {
        return Error{"Invalid query: " + method + " needs one non-negative integer"};
      }
      int64_t n = values[0].get<int64_t>();
      if (method == "limit") {
        if (n > kMaxDocumentLimit) return Error{"Invalid query: limit must be at most 5000"};
        out.filter.limit = n;
      } else {
        out.filter.offset = n;
      }
    } else {
      return Error{"Invalid query method: " + method};
    }
  }
  // Conditions that exclude each other match nothing; an impossible id keeps the SQL simple.
  if ((sources_set && out.filter.sources.empty()) || (ids_set && out.filter.ids.empty())) {
    // list_conversations leaves out the condition for an empty list, so an exhausted intersection
    // left as it is would return every conversation of the user. Filling `ids` restores a
    // condition, also when it was the sources that ran out.
    out.filter.ids = {""};
  }
  return out;
}

void register_conversation_routes(httplib::Server& api, ServerContext& ctx) {
  using Handler = void (*)(ServerContext&, const httplib::Request&, httplib::Response&, const auth::AuthUser&);
  // The handler is a plain function pointer captured by value, so it stays valid after this
  // function returns. `ctx` is captured by reference and has to live as long as the server.
  auto route = [&ctx](Handler handler) {
    return http::with_caller(ctx, [&ctx, handler](const httplib::Request& req, httplib::Response& res,
                                                  const auth::AuthUser& user) { handler(ctx, req, res, user); });
  };
  api.Get("/api/ai/chat/conversations", route(list_handler));
  api.Get("/api/ai/chat/messages", route(messages_handler));
  // The group takes one path segment without a slash; handlers read it as matches[1], here the
  // conversation id.
  api.Delete(R"(/api/ai/chat/conversations/([^/]+))", route(delete_handler));
  api.Post(R"(/api/ai/chat/conversations/([^/]+)/name)", route(rename_handler));
  // In this route matches[1] is the database id, which documents_handler compares with the
  // configuration. The collection name is fixed in the pattern and has to agree with kCollection,
  // which the documents report.
  api.Get(R"(/api/databases/([^/]+)/collections/ai_conversations/documents)", route(documents_handler));
}

}  // namespace velmora::conversations
