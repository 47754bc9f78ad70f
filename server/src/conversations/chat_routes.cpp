// POST /api/ai/chat: checks who asks and where, then runs the agent inside a chunked content
// provider so that every event is written to the socket before the next one is computed. The
// exchange is stored (and its tokens counted) before the completion event goes out, so a client
// that has seen "done" can read the conversation back at once.
#include "conversations/chat_routes.h"

#include <cstdio>
#include <memory>

#include "agent/agent.h"
#include "agent/workspace_repo.h"
#include "conversations/chat_request.h"
#include "conversations/conversation_repo.h"
#include "conversations/conversation_routes.h"
#include "conversations/event_stream.h"
#include "data/attached_tables.h"
#include "db/documents_repo.h"
#include "http/caller.h"
#include "http/guarded_server.h"
#include "http/http_util.h"
#include "model/model_agent.h"
#include "usage/usage_repo.h"

namespace velmora {

namespace {

constexpr const char* kCreditsExhaustedText =
    "Your workspace has used all of its AI credits for this month. Upgrade the plan or wait for the next month.";
// The page adds what to do (switch to Chat, or the plans page); this says only what happened.
constexpr const char* kAgentModeUpgradeText = "Your workspace's plan answers in Chat mode only.";
constexpr const char* kOtherUserText = "You do not have permission to ask on behalf of another user";
constexpr const char* kNoWorkspaceText = "organisationId is required: you do not belong to a workspace yet";
constexpr const char* kConversationMissingText = "Conversation not found";
constexpr const char* kAgentFailedText = "The agent could not finish this answer";

// Everything one answer needs after the handler has returned; owned by the content provider.
struct ChatJob {
  ServerContext& ctx;
  std::string user_id;
  std::string organisation_id;
  std::string source;
  agent::AgentRequest request;
  agent::WorkspaceSnapshot workspace;
  std::string pending_scope;  // attached files of a new conversation, until its id is known
};

constexpr int64_t kAbandonedAttachedMs = 60 * 60 * 1000;

// The tables of the files analysed in this conversation only: the ones sent now (stored first)
// and the ones attached earlier in the conversation.
void hold_attached(ChatJob& job) {
  db::Database& database = job.ctx.store.database;
  const std::string& conversation = job.request.conversation_id;
  if (job.request.attached.empty()) {
    if (!conversation.empty())
      job.workspace.attached_tables = data::attached_tables(database, job.organisation_id, conversation);
    return;
  }
  int64_t now = job.ctx.store.now();
  data::drop_abandoned_attached(database, now - kAbandonedAttachedMs);
  std::string scope = conversation;
  if (scope.empty()) scope = job.pending_scope = data::pending_scope();
  job.workspace.attached_tables = data::attach_files(database, job.organisation_id, scope, job.request.attached, now);
  job.request.attached.clear();  // the rows are in the tables now
}

// Stores the finished exchange and counts its tokens; shared by both answer forms.
class RecordingSink : public agent::AgentSink {
 public:
  explicit RecordingSink(ChatJob& job) : job_(job) {}

  agent::CommitResult commit(const agent::AgentOutcome& outcome) override {
    conversations::NewExchange exchange{job_.user_id,    job_.organisation_id, job_.request.conversation_id,
                                        job_.source,     outcome.query,        outcome.answer,
                                        outcome.sources, outcome.usage,        outcome.rich_response};
    agent::CommitResult result;
    try {
      Result<std::string> stored = conversations::store_exchange(job_.ctx.store, exchange);
      if (!stored) {
        result.error = stored.error();
        return result;
      }
      result.conversation_id = *stored;
      if (!job_.pending_scope.empty()) {
        data::move_attached(job_.ctx.store.database, job_.organisation_id, job_.pending_scope, *stored);
        job_.pending_scope.clear();
      }
    } catch (const db::DbError& e) {
      std::fprintf(stderr, "velmora-server: storing a chat exchange failed: %s\n", e.what());
      result.error = "database error";
      return result;
    }
    try {
      usage::add_usage(job_.ctx.store, job_.organisation_id, outcome.total_tokens);
    } catch (const db::DbError& e) {
      // The answer is kept; only its count is missing. Say so where an operator looks.
      std::fprintf(stderr, "velmora-server: counting %lld chat tokens failed: %s\n",
                   static_cast<long long>(outcome.total_tokens), e.what());
    }
    conversation_id_ = result.conversation_id;
    return result;
  }

  const std::string& conversation_id() const { return conversation_id_; }

 private:
  ChatJob& job_;
  std::string conversation_id_;
};

class StreamSink : public RecordingSink {
 public:
  StreamSink(ChatJob& job, httplib::DataSink& out) : RecordingSink(job), out_(out) {}

  bool emit(const agent::AgentEvent& event) override {
    if (!open_) return false;
    std::string frame = conversations::frame_event(event);
    open_ = out_.write(frame.data(), frame.size());
    return open_;
  }

  bool open() const { return open_; }

 private:
  httplib::DataSink& out_;
  bool open_ = true;
};

class CollectingSink : public RecordingSink {
 public:
  using RecordingSink::RecordingSink;
  bool emit(const agent::AgentEvent& event) override {
    if (event.type == "error") error_ = event.data.value("error", "The agent returned an error");
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

// Who asks, where, and in which conversation; answers the refusal itself.
std::unique_ptr<ChatJob> admit(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                               const auth::AuthUser& user) {
  auto body = http::json_body(req, res, http::Dialect::kService);
  if (!body) return nullptr;
  Result<conversations::ChatCall> call = conversations::parse_chat_body(std::move(*body));
  if (!call) {
    http::service_error(res, 400, call.error(), "INVALID_ARGUMENT");
    return nullptr;
  }
  if (!call->user_id.empty() && call->user_id != user.id) {
    http::service_error(res, 403, kOtherUserText, "FORBIDDEN");
    return nullptr;
  }
  std::string organisation_id = call->organisation_id;
  if (organisation_id.empty()) {
    std::vector<std::string> organisations = db::organisations_of(ctx.store, user.id);
    if (organisations.empty()) {
      http::service_error(res, 400, kNoWorkspaceText, "INVALID_ARGUMENT");
      return nullptr;
    }
    organisation_id = organisations.front();
  } else if (!db::is_member(ctx.store, user.id, organisation_id)) {
    http::service_error(res, 403, http::kNotYourWorkspace, "FORBIDDEN");
    return nullptr;
  }
  const std::string& conversation_id = call->request.conversation_id;
  if (!conversation_id.empty()) {
    if (!conversations::find_conversation(ctx.store, user.id, conversation_id)) {
      http::service_error(res, 404, kConversationMissingText, "NOT_FOUND");
      return nullptr;
    }
    call->request.previous_sources = conversations::last_source_names(ctx.store, conversation_id);
    call->request.previous_rich_response = conversations::last_rich_response(ctx.store, conversation_id);
    if (ctx.config.model.configured()) {
      // A language model reads the conversation so far; the built-in analyst needs only the last answer.
      for (conversations::Exchange& past : conversations::list_exchanges(ctx.store, conversation_id))
        call->request.history.push_back({std::move(past.query), std::move(past.answer)});
    }
  }
  usage::UsageRecord usage = usage::usage_for(ctx.store, organisation_id);
  if (usage.throttled) {
    http::service_error(res, 402, kCreditsExhaustedText, "AI_CREDITS_EXHAUSTED");
    return nullptr;
  }
  if (call->request.mode == "agent" && !usage.agent_mode) {
    http::service_error(res, 403, kAgentModeUpgradeText, "AGENT_MODE_REQUIRES_UPGRADE");
    return nullptr;
  }
  auto job = std::unique_ptr<ChatJob>(
      new ChatJob{ctx, user.id, organisation_id, call->source, std::move(call->request), {}, {}});
  job->workspace = agent::load_workspace(ctx.store, user.id, user.name, organisation_id);
  job->workspace.notifications = &ctx.config.notifications;
  try {
    hold_attached(*job);
  } catch (const db::DbError& e) {
    std::fprintf(stderr, "velmora-server: holding attached files failed: %s\n", e.what());
    http::service_error(res, 500, "The attached files could not be read for this conversation", "STORE");
    return nullptr;
  }
  return job;
}

void answer_as_json(ChatJob& job, httplib::Response& res) {
  CollectingSink sink(job);
  agent::AgentOutcome outcome = model::answer(job.ctx.config.model, job.request, job.workspace, sink);
  if (!sink.error().empty()) {
    http::service_error(res, 500, sink.error(), "STORE");
    return;
  }
  http::send_json(res, 200, conversations::json_answer(outcome, sink.conversation_id()));
}

void answer_as_stream(std::unique_ptr<ChatJob> job, httplib::Response& res) {
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Accel-Buffering", "no");
  std::shared_ptr<ChatJob> shared = std::move(job);
  auto ran = std::make_shared<bool>(false);
  res.set_chunked_content_provider("text/event-stream", [shared, ran](size_t, httplib::DataSink& out) {
    if (*ran) {
      out.done();
      return true;
    }
    *ran = true;
    // The stream holds this worker until the agent is done; the pool adds one meanwhile.
    http::GuardedServer::long_lived_response();
    StreamSink sink(*shared, out);
    try {
      model::answer(shared->ctx.config.model, shared->request, shared->workspace, sink);
    } catch (const std::exception& e) {
      // The status line is long gone; the failure can only travel as an event.
      std::fprintf(stderr, "velmora-server: the agent failed: %s\n", e.what());
      sink.emit({"error", {{"type", "error"}, {"error", kAgentFailedText}, {"code", "AGENT"}}});
    }
    if (!sink.open()) return false;  // the reader left; nothing more to write
    out.done();
    return true;
  });
}

void handle_chat(ServerContext& ctx, const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
  std::unique_ptr<ChatJob> job = admit(ctx, req, res, user);
  if (!job) return;
  if (conversations::accepts_only_json(req.get_header_value("Accept"))) {
    answer_as_json(*job, res);
  } else {
    answer_as_stream(std::move(job), res);
  }
}

}  // namespace

}  // namespace velmora

namespace velmora::routes {

void register_chat_routes(httplib::Server& api, ServerContext& ctx) {
  // Each event is a small write of its own; the listener's TCP_NODELAY (set by the server before
  // binding, inherited by accepted sockets) keeps Nagle's algorithm from holding them back.
  api.Post("/api/ai/chat",
           http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                         const auth::AuthUser& user) { handle_chat(ctx, req, res, user); }));
  conversations::register_conversation_routes(api, ctx);
}

}  // namespace velmora::routes
