// The built-in agent: answers one question about a workspace from the workspace's own data.
// `run_agent` works on the calling thread and pushes its events to the sink one at a time, each
// before the next is computed, so a sink that writes to a socket streams the answer as it grows.
// It borrows the snapshot and the sink for the duration of the call only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/workspace.h"
#include "data/attached_tables.h"

namespace velmora::agent {

struct FileAttachment {
  std::string name;
  std::string mime_type;
  std::string base64;
};

// One earlier question of the conversation and its answer, oldest first.
struct PastExchange {
  std::string query;
  std::string answer;
};

struct AgentRequest {
  std::string message;
  std::string context;          // descriptions of attached or imported files
  std::string mode = "chat";    // "agent" runs tools; anything else answers in one pass
  std::string conversation_id;  // empty for a new conversation
  std::string source;
  bool temporary = false;
  std::vector<FileAttachment> files;
  std::vector<data::AttachedFile> attached;   // spreadsheets read by the page, for this conversation only
  std::vector<std::string> previous_sources;  // source names of the conversation's last answer
  nlohmann::json previous_rich_response;      // the rich blocks of the conversation's last answer, or null
  std::vector<PastExchange> history;          // the conversation so far, for a language model; may be empty
};

// One event of the stream: `type` is the event name, `data` its payload object (which repeats
// the name under "type").
struct AgentEvent {
  std::string type;
  nlohmann::json data;
};

// What the finished answer amounts to; the sink stores it before the completion is sent.
struct AgentOutcome {
  std::string query;
  std::string answer;
  nlohmann::json sources = nlohmann::json::array();  // [{name}]
  nlohmann::json usage;                              // {promptTokens, completionTokens, totalTokens, elapsedMs}
  nlohmann::json rich_response;                      // object or null
  nlohmann::json tool_results = nlohmann::json::array();
  nlohmann::json interaction;  // a question for the user, or null; also inside rich_response
  int64_t total_tokens = 0;
  int64_t elapsed_ms = 0;
};

// Result of committing an outcome: the conversation id to report, or an error message.
struct CommitResult {
  std::string conversation_id;
  std::string error;  // non-empty: the exchange could not be kept
};

class AgentSink {
 public:
  virtual ~AgentSink() = default;
  // Hands one event on. False when the reader is gone: the agent stops at the next step.
  virtual bool emit(const AgentEvent& event) = 0;
  // Called once, after the answer text and before the completion event.
  virtual CommitResult commit(const AgentOutcome& outcome) = 0;
};

// Names of the tools the agent knows, in the order it runs them.
inline constexpr const char* kToolInspectFiles = "inspect_files";
inline constexpr const char* kToolListSources = "list_sources";
inline constexpr const char* kToolCountRecords = "count_records";
inline constexpr const char* kToolSummariseSource = "summarise_source";
inline constexpr const char* kToolFindFields = "find_fields";

// Runs the request to its end (or until the sink refuses an event) and returns the outcome.
AgentOutcome run_agent(const AgentRequest& request, const WorkspaceSnapshot& workspace, AgentSink& sink);

// What the completion tells about a kept answer: conversationId, sources, usage, elapsedMs,
// richResponse, interaction and toolResults. The "done" event's payload.
nlohmann::json completion_json(const AgentOutcome& outcome, const std::string& conversation_id);

}  // namespace velmora::agent
