// The decision service's reasoning, apart from HTTP and storage: given a
// question (or the answer to an open decision), the attached files and the
// conversation's state, it either asks the user something, or says exactly what
// to send to the agent, with which files and for which use. Pure functions over
// JSON values; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::decisions {

struct Attachment {
  std::string name;
  std::string kind;  // "spreadsheet", "document", "image" or "other"
};

struct EvaluationInput {
  std::string message;                // the user's question; empty when an option is chosen
  std::optional<std::string> option;  // the chosen option id, or an answer in the user's words
  std::string mode = "agent";
  std::vector<Attachment> attachments;
  nlohmann::json state = nlohmann::json::object();  // the conversation's state so far
};

struct Evaluation {
  nlohmann::json state;              // always an object; replaces the old state
  nlohmann::json decision;           // a question for the user, or null
  nlohmann::json execution_request;  // what to send to the agent, or null
};

// Option ids of the decisions this service asks.
inline constexpr const char *kUsageConversation = "usage:conversation";
inline constexpr const char *kUsageAnalytics = "usage:analytics";
inline constexpr const char *kUsageKnowledge = "usage:knowledge";
inline constexpr const char *kUsageBoth = "usage:both";
inline constexpr const char *kApprove = "confirm:approve";
inline constexpr const char *kCancel = "confirm:cancel";

// Whether the text names something that writes, sends or changes data (a whole
// word, any case).
bool has_action_word(const std::string &text);

Evaluation evaluate(const EvaluationInput &input);

// The state after the agent request it led to ended ("completed" or "failed").
nlohmann::json with_execution_status(nlohmann::json state, const std::string &status);

}  // namespace velmora::decisions
