#include "agent/agent.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>

#include "agent/compose.h"
#include "agent/intent.h"
#include "agent/text.h"
#include "agent/tools.h"

namespace velmora::agent {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kThinkingText = "Reading your question";
constexpr const char* kStoreFailedText = "The answer could not be saved to the conversation";

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string iso_now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return buffer;
}

std::string new_session_id() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "ses_%016llx", static_cast<unsigned long long>(generator()));
  return buffer;
}

struct Step {
  std::string tool;
  std::size_t source = 0;  // summarise_source only
};

// The tools an intent needs, in order, before the settings and the step budget are applied.
std::vector<Step> steps_for(const Investigation& investigation) {
  const Intent& intent = investigation.intent;
  std::vector<Step> steps;
  switch (intent.kind) {
    case IntentKind::kFiles:
      steps.push_back({kToolInspectFiles});
      break;
    case IntentKind::kOverview:
    case IntentKind::kCount:
      steps.push_back({kToolListSources});
      steps.push_back({kToolCountRecords});
      break;
    case IntentKind::kSummarise: {
      steps.push_back({kToolListSources});
      std::vector<std::size_t> targets = intent.targets;
      if (targets.empty() && intent.all_sources) {
        for (std::size_t i = 0; i < investigation.sources.size(); ++i) targets.push_back(i);
      }
      for (std::size_t index : targets) steps.push_back({kToolSummariseSource, index});
      break;
    }
    case IntentKind::kUnknown:
      steps.push_back({kToolListSources});
      steps.push_back({kToolFindFields});
      break;
    case IntentKind::kGreeting:
    case IntentKind::kThanks:
    case IntentKind::kHelp:
    case IntentKind::kConnect:
      steps.push_back({kToolListSources});
      break;
  }
  return steps;
}

std::vector<Step> plan_steps(Investigation& investigation, const json& agent_settings) {
  ToolPolicy policy = tool_policy(agent_settings);
  int budget = max_iterations(agent_settings);
  std::vector<Step> plan;
  for (Step& step : steps_for(investigation)) {
    if (!policy.allows(step.tool)) {
      auto& refused = investigation.tools_not_allowed;
      if (std::find(refused.begin(), refused.end(), step.tool) == refused.end()) refused.push_back(step.tool);
      continue;
    }
    if (static_cast<int>(plan.size()) == budget) {
      investigation.budget_exhausted = true;
      break;
    }
    plan.push_back(std::move(step));
  }
  return plan;
}

// Passes events on until the reader goes away. Afterwards no further tool runs (run_agent asks
// open() before each step), but the answer is still written from what was found and committed,
// so a dropped connection loses nothing that was asked.
class Emitter {
 public:
  explicit Emitter(AgentSink& sink) : sink_(sink) {}

  void emit(const std::string& type, json data) {
    if (!open_) return;
    data["type"] = type;
    open_ = sink_.emit(AgentEvent{type, std::move(data)});
  }

  bool open() const { return open_; }

 private:
  AgentSink& sink_;
  bool open_ = true;
};

ToolRun run_step(const Step& step, Investigation& investigation, const AgentRequest& request,
                 const WorkspaceSnapshot& workspace) {
  if (step.tool == kToolInspectFiles) return run_inspect_files(investigation, request.files);
  if (step.tool == kToolListSources) return run_list_sources(investigation);
  if (step.tool == kToolCountRecords) return run_count_records(investigation);
  if (step.tool == kToolFindFields) return run_find_fields(investigation, request.message, workspace);
  return run_summarise_source(investigation, step.source, workspace);
}

json step_input(const Step& step, const Investigation& investigation, const AgentRequest& request) {
  if (step.tool == kToolSummariseSource) return {{"source", investigation.sources.at(step.source).name}};
  if (step.tool == kToolInspectFiles) {
    json names = json::array();
    for (const FileAttachment& file : request.files) names.push_back(file.name);
    return {{"files", names}};
  }
  return json::object();
}

}  // namespace

AgentOutcome run_agent(const AgentRequest& request, const WorkspaceSnapshot& workspace, AgentSink& sink) {
  Clock::time_point started = Clock::now();
  bool agent_mode = request.mode == "agent";
  std::string session_id = new_session_id();
  Emitter events(sink);
  events.emit("session.started", {{"sessionId", session_id},
                                  {"mode", agent_mode ? "agent" : "chat"},
                                  {"conversationId", request.conversation_id.empty() ? json() : json(request.conversation_id)},
                                  {"startedAt", iso_now()}});
  events.emit("thinking", {{"message", kThinkingText}});

  Investigation investigation;
  investigation.sources = list_sources(workspace);
  investigation.intent = read_intent(request.message, investigation.sources, !request.files.empty());
  apply_follow_up(investigation.intent, request.message, investigation.sources, request.previous_sources);

  AgentOutcome outcome;
  outcome.query = request.message;
  std::set<std::string> findings_told;
  int iterations = 0;
  if (agent_mode) {
    std::vector<Step> plan = plan_steps(investigation, workspace.agent_settings);
    json tools = json::array();
    json steps = json::array();
    for (const Step& step : plan) {
      if (std::find(tools.begin(), tools.end(), step.tool) == tools.end()) tools.push_back(step.tool);
      steps.push_back({{"tool", step.tool}, {"input", step_input(step, investigation, request)}});
    }
    events.emit("plan.created",
                {{"tools", tools}, {"maxIterations", max_iterations(workspace.agent_settings)}, {"steps", steps}});
    for (const Step& step : plan) {
      if (!events.open()) {
        // The reader left: the remaining tools are cancelled, each named once.
        auto& cancelled = investigation.tools_cancelled;
        if (std::find(cancelled.begin(), cancelled.end(), step.tool) == cancelled.end()) cancelled.push_back(step.tool);
        continue;
      }
      ++iterations;
      json input = step_input(step, investigation, request);
      Clock::time_point tool_started = Clock::now();
      events.emit("tool_start", {{"tool", step.tool}, {"iteration", iterations}, {"input", input}});
      events.emit("tool.progress", {{"tool", step.tool}, {"status", "running"}, {"ok", true}, {"elapsedMs", 0}});
      ToolRun run = run_step(step, investigation, request, workspace);
      int64_t elapsed = ms_since(tool_started);
      json progress{{"tool", step.tool},
                    {"status", run.ok ? "completed" : "failed"},
                    {"ok", run.ok},
                    {"elapsedMs", elapsed},
                    {"summary", run.summary}};
      if (!run.ok) progress["error"] = run.error;
      events.emit("tool.progress", std::move(progress));
      for (const Finding& finding : run.findings) {
        if (!findings_told.insert(finding.title).second) continue;
        events.emit("finding.created", {{"title", finding.title},
                                        {"severity", finding.severity},
                                        {"status", "open"},
                                        {"tool", step.tool},
                                        {"detail", finding.detail}});
      }
      events.emit("tool_complete", {{"tool", step.tool}, {"success", run.ok}, {"elapsedMs", elapsed}, {"summary", run.summary}});
      json result{{"tool", step.tool}, {"success", run.ok}, {"elapsedMs", elapsed}, {"summary", run.summary}, {"input", input}};
      if (!run.ok) result["error"] = run.error;
      outcome.tool_results.push_back(std::move(result));
    }
  }

  ComposedAnswer answer = compose_answer(request, workspace, investigation, agent_mode);
  for (std::string& piece : answer_pieces(answer.text)) events.emit("token", {{"content", std::move(piece)}});
  if (!answer.interaction.is_null()) {
    events.emit("interaction.required", answer.interaction);
    // Stored with the rich blocks, so a reloaded conversation asks again.
    if (answer.rich_response.is_null()) answer.rich_response = {{"components", json::array()}};
    answer.rich_response["interaction"] = answer.interaction;
  }

  std::string prompt = request.message + "\n" + request.context;
  for (const FileAttachment& file : request.files) prompt += "\n" + file.name;
  int64_t prompt_tokens = estimate_tokens(prompt);
  int64_t completion_tokens = estimate_tokens(answer.text);
  outcome.answer = std::move(answer.text);
  outcome.rich_response = std::move(answer.rich_response);
  outcome.sources = std::move(answer.sources);
  outcome.interaction = std::move(answer.interaction);
  outcome.total_tokens = prompt_tokens + completion_tokens;
  outcome.elapsed_ms = ms_since(started);
  outcome.usage = {{"promptTokens", prompt_tokens},
                   {"completionTokens", completion_tokens},
                   {"totalTokens", outcome.total_tokens},
                   {"elapsedMs", outcome.elapsed_ms}};

  CommitResult committed = sink.commit(outcome);
  if (!committed.error.empty()) {
    events.emit("error", {{"error", kStoreFailedText}, {"code", "STORE"}, {"message", committed.error}});
    return outcome;
  }
  if (agent_mode) {
    events.emit("session.completed", {{"sessionId", session_id},
                                      {"iterations", iterations},
                                      {"findings", static_cast<int64_t>(findings_told.size())},
                                      {"elapsedMs", outcome.elapsed_ms}});
  }
  events.emit("done", completion_json(outcome, committed.conversation_id));
  return outcome;
}

json completion_json(const AgentOutcome& outcome, const std::string& conversation_id) {
  return {{"conversationId", conversation_id},
          {"sources", outcome.sources},
          {"usage", outcome.usage},
          {"elapsedMs", outcome.elapsed_ms},
          {"richResponse", outcome.rich_response},
          {"interaction", outcome.interaction},
          {"toolResults", outcome.tool_results}};
}

}  // namespace velmora::agent
