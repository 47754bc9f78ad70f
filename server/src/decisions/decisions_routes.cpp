// A conversation's decision state belongs to the user whose conversation it is:
// naming a conversation that is not the caller's (another user's, or none at
// all) is answered 404, so the answer tells nothing about other users'
// conversations. A new chat has no id yet; its state travels with the request
// and is stored once the conversation exists.
#include "decisions/decisions_routes.h"

#include "conversations/conversation_repo.h"
#include "decisions/decision_logic.h"
#include "decisions/decisions_repo.h"
#include "http/caller.h"
#include "http/http_util.h"

namespace velmora::routes {
namespace {

using nlohmann::json;

constexpr const char *kNotFound = "Conversation not found";
constexpr size_t kMaxAttachments = 50;

bool owns(ServerContext &ctx, const auth::AuthUser &user, const std::string &conversation_id) {
  return conversations::find_conversation(ctx.store, user.id, conversation_id).has_value();
}

// Reads the members the service uses; writes a 400 and yields nothing when one
// has the wrong type.
std::optional<decisions::EvaluationInput> read_input(const json &body, httplib::Response &res) {
  decisions::EvaluationInput in;
  auto bad = [&res](const std::string &message) {
    http::service_error(res, 400, message, "INVALID_ARGUMENT");
    return std::nullopt;
  };
  if (auto it = body.find("message"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return bad("message must be text");
    in.message = it->get<std::string>();
  }
  if (auto it = body.find("option"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return bad("option must be text");
    in.option = it->get<std::string>();
  }
  if (auto it = body.find("mode"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return bad("mode must be text");
    in.mode = it->get<std::string>();
  }
  if (auto it = body.find("state"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) return bad("state must be an object");
    in.state = *it;
  }
  if (auto it = body.find("attachments"); it != body.end() && !it->is_null()) {
    if (!it->is_array()) return bad("attachments must be a list");
    if (it->size() > kMaxAttachments) return bad("Too many attachments");
    for (const json &a : *it) {
      if (!a.is_object() || !a.contains("name") || !a["name"].is_string()) return bad("every attachment needs a name");
      in.attachments.push_back({a["name"].get<std::string>(), a.value("kind", std::string())});
    }
  }
  return in;
}

void evaluate_handler(ServerContext &ctx, const httplib::Request &req, httplib::Response &res,
                      const auth::AuthUser &user) {
  auto body = http::json_body(req, res, http::Dialect::kService);
  if (!body) return;
  if (!body->is_object())
    return http::service_error(res, 400, "The request body must be a JSON object", "INVALID_ARGUMENT");
  std::string conversation_id;
  if (auto it = body->find("conversationId"); it != body->end() && !it->is_null()) {
    if (!it->is_string()) return http::service_error(res, 400, "conversationId must be text", "INVALID_ARGUMENT");
    conversation_id = it->get<std::string>();
  }
  auto input = read_input(*body, res);
  if (!input) return;
  if (!conversation_id.empty()) {
    if (!owns(ctx, user, conversation_id)) return http::service_error(res, 404, kNotFound, "NOT_FOUND");
    // The stored state is the conversation's own. A conversation that began as a new chat has only
    // its execution status stored until its first evaluation here; the page's copy of the draft
    // state carries the rest.
    if (auto stored = decisions::load_state(ctx.store, user.id, conversation_id)) {
      if (stored->contains("phase")) {
        input->state = *stored;
      } else {
        for (auto &[member, value] : stored->items()) input->state[member] = value;
      }
    }
  }
  decisions::Evaluation out = decisions::evaluate(*input);
  if (!conversation_id.empty()) decisions::save_state(ctx.store, user.id, conversation_id, out.state);
  http::send_json(res, 200,
                  {{"state", out.state}, {"decision", out.decision}, {"execution_request", out.execution_request}});
}

void state_handler(ServerContext &ctx, const httplib::Request &req, httplib::Response &res,
                   const auth::AuthUser &user) {
  std::string id = req.matches[1];
  if (!owns(ctx, user, id)) return http::service_error(res, 404, kNotFound, "NOT_FOUND");
  auto state = decisions::load_state(ctx.store, user.id, id);
  http::send_json(res, 200, {{"conversationId", id}, {"state", state ? *state : json(nullptr)}});
}

void status_handler(ServerContext &ctx, const httplib::Request &req, httplib::Response &res,
                    const auth::AuthUser &user) {
  std::string id = req.matches[1];
  if (!owns(ctx, user, id)) return http::service_error(res, 404, kNotFound, "NOT_FOUND");
  auto body = http::json_body(req, res, http::Dialect::kService);
  if (!body) return;
  std::string status = body->is_object() ? body->value("execution_status", std::string()) : std::string();
  if (status != "completed" && status != "failed")
    return http::service_error(res, 400, "execution_status must be \"completed\" or \"failed\"", "INVALID_ARGUMENT");
  json state =
      decisions::with_execution_status(decisions::load_state(ctx.store, user.id, id).value_or(json::object()), status);
  decisions::save_state(ctx.store, user.id, id, state);
  http::send_json(res, 200, {{"conversationId", id}, {"state", state}});
}

}  // namespace

void register_decisions_routes(httplib::Server &api, ServerContext &ctx) {
  using Handler = void (*)(ServerContext &, const httplib::Request &, httplib::Response &, const auth::AuthUser &);
  auto route = [&ctx](Handler handler) {
    return http::with_caller(ctx, [&ctx, handler](const httplib::Request &req, httplib::Response &res,
                                                  const auth::AuthUser &user) { handler(ctx, req, res, user); });
  };
  api.Post("/api/conversation/evaluate", route(evaluate_handler));
  api.Get(R"(/api/conversation/state/([^/]+))", route(state_handler));
  api.Put(R"(/api/conversation/state/([^/]+))", route(status_handler));
}

}  // namespace velmora::routes
