// The event-line framing of POST /api/ai/chat as a streaming client reads it: one JSON payload
// per data line, one chunk per event, and events on the wire while the answer is still unfinished.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "chat_support.h"
#include "db/database.h"

namespace velmora::testing {
namespace {

class ChatStream : public ::testing::Test {
 protected:
  void SetUp() override { ada_ = server_.signed_in("ada@example.com"); }

  httplib::Request chat_request(const std::string& message, const std::string& mode = "agent") {
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/ai/chat";
    req.headers = {{"X-Appwrite-JWT", ada_.jwt}, {"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
    req.body = chat_body(message, mode).dump();
    return req;
  }

  std::size_t conversation_count() {
    auto res = server_.api().Get("/api/ai/chat/conversations", server_.api_headers(ada_.jwt));
    return res && res->status == 200 ? parse(res->body)["data"].size() : 0;
  }

  TestServer server_;
  SignedIn ada_;
};

TEST_F(ChatStream, EveryEventIsOneChunkWithOneJsonLine) {
  for (std::string mode : {"agent", "chat"}) {
    httplib::Request req = chat_request("hello", mode);
    std::string body;
    int chunks = 0;
    req.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
      body.append(data, length);
      ++chunks;
      return true;
    };
    auto res = server_.api().send(req);
    ASSERT_TRUE(res) << mode;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
    std::vector<StreamEvent> events = parse_event_stream(body);
    ASSERT_GE(events.size(), 4u) << body;
    EXPECT_GE(chunks, static_cast<int>(events.size())) << "events were batched into fewer chunks";
    for (const StreamEvent& e : events) EXPECT_EQ(e.data["type"], e.type);
    EXPECT_EQ(events.front().type, "session.started");
    EXPECT_EQ(events.back().type, "done");
    // Answer text holds line breaks; on the wire they stay inside the JSON string.
    EXPECT_NE(body.find("\\n"), std::string::npos);
  }
}

TEST_F(ChatStream, EventsArriveWhileTheAnswerIsStillBeingFinished) {
  // Hold the database's write lock: the server can stream the answer but cannot store it, so the
  // completion cannot be computed until this client has seen the text and lets go.
  db::Connection conn = server_.ctx().db->acquire();
  std::optional<db::Transaction> lock;
  lock.emplace(conn, db::Transaction::Mode::kImmediate);

  httplib::Request req = chat_request("hello");
  std::string body;
  bool text_before_done = false;
  req.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    body.append(data, length);
    if (lock && body.find("event: token\n") != std::string::npos) {
      text_before_done =
          body.find("event: done") == std::string::npos && body.find("event: error") == std::string::npos;
      lock.reset();
    }
    return true;
  };
  auto res = server_.api().send(req);
  ASSERT_TRUE(res);
  EXPECT_TRUE(text_before_done) << body;
  EXPECT_FALSE(lock) << "no text arrived before the end of the stream";
  std::vector<StreamEvent> events = parse_event_stream(body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, "done") << body;
  EXPECT_EQ(conversation_count(), 1u);
}

TEST_F(ChatStream, AClientThatLeavesEarlyStillGetsItsExchangeStored) {
  httplib::Request req = chat_request("What data do I have?");
  req.content_receiver = [](const char*, size_t, uint64_t, uint64_t) { return false; };
  server_.api().send(req);
  // The server finishes on its own thread; wait for the outcome, not for a duration.
  for (int i = 0; i < 1000 && conversation_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(conversation_count(), 1u);
}

}  // namespace
}  // namespace velmora::testing
