// Helpers shared by the chat and conversation HTTP tests: sending a question, and reading an
// event-line answer back strictly (every event exactly "event: …", "data: <one JSON line>", blank).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace velmora::testing {

struct StreamEvent {
  std::string type;
  json data;
};

// Splits a stream body into events; records a test failure for any malformed block.
inline std::vector<StreamEvent> parse_event_stream(const std::string& body) {
  std::vector<StreamEvent> events;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find("\n\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated event at " << pos << ": " << body.substr(pos);
      break;
    }
    std::string block = body.substr(pos, end - pos);
    pos = end + 2;
    std::size_t newline = block.find('\n');
    if (newline == std::string::npos || block.rfind("event: ", 0) != 0 ||
        block.compare(newline + 1, 6, "data: ") != 0 || block.find('\n', newline + 1) != std::string::npos) {
      ADD_FAILURE() << "malformed event block: " << block;
      continue;
    }
    StreamEvent event{block.substr(7, newline - 7), json::parse(block.substr(newline + 7), nullptr, false)};
    EXPECT_TRUE(event.data.is_object()) << "data line is not one JSON object: " << block;
    events.push_back(std::move(event));
  }
  return events;
}

inline const StreamEvent* find_event(const std::vector<StreamEvent>& events, const std::string& type) {
  for (const StreamEvent& e : events) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

inline json chat_body(const std::string& message, const std::string& mode = "agent",
                      const std::string& conversation_id = "") {
  return {{"user_id", ""},
          {"message", message},
          {"context", ""},
          {"temporary", false},
          {"conversationId", conversation_id.empty() ? json() : json(conversation_id)},
          {"workspaceId", "all"},
          {"source", "velmora-agent"},
          {"mode", mode}};
}

inline httplib::Result post_chat(TestServer& server, const std::string& jwt, const json& body,
                                 const std::string& accept = "text/event-stream") {
  httplib::Headers headers = server.api_headers(jwt);
  if (!accept.empty()) headers.emplace("Accept", accept);
  return server.api().Post("/api/ai/chat", headers, body.dump(), "application/json");
}

// Asks a question and returns the completion event's payload (null when the stream had none).
inline json ask_agent(TestServer& server, const std::string& jwt, const std::string& message,
                      const std::string& conversation_id = "", const std::string& mode = "agent") {
  auto res = post_chat(server, jwt, chat_body(message, mode, conversation_id));
  if (!res) {
    ADD_FAILURE() << "no response";
    return nullptr;
  }
  EXPECT_EQ(res->status, 200) << res->body;
  std::vector<StreamEvent> events = parse_event_stream(res->body);
  const StreamEvent* done = find_event(events, "done");
  return done ? done->data : json();
}

}  // namespace velmora::testing
