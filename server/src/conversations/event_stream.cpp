#include "conversations/event_stream.h"

#include "util/text.h"

namespace velmora::conversations {

std::string frame_event(const agent::AgentEvent& event) {
  // Event names come from the agent's own constants; a stray line break would still end the
  // line early, so it is dropped rather than trusted.
  std::string name;
  for (char c : event.type) {
    if (c != '\n' && c != '\r') name.push_back(c);
  }
  return "event: " + name + "\ndata: " + event.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "\n\n";
}

bool accepts_only_json(const std::string& accept) {
  bool any = false;
  std::size_t start = 0;
  while (start <= accept.size()) {
    std::size_t comma = accept.find(',', start);
    if (comma == std::string::npos) comma = accept.size();
    std::string range = accept.substr(start, comma - start);
    range = to_lower(trim(range.substr(0, range.find(';'))));
    if (!range.empty()) {
      if (range != "application/json") return false;
      any = true;
    }
    start = comma + 1;
  }
  return any;
}

nlohmann::json json_answer(const agent::AgentOutcome& outcome, const std::string& conversation_id) {
  nlohmann::json answer = agent::completion_json(outcome, conversation_id);
  answer["answer"] = outcome.answer;
  return answer;
}

}  // namespace velmora::conversations
