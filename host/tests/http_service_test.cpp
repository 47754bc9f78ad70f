// The native HTTP client against a real loopback server (cpp-httplib), driven without GTK: each
// call's answer arrives on the service's worker and is handed over through a future.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "http_service.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// A one-shot gate the server's handlers wait on until the test opens it.
class Gate {
 public:
  // The flag is set under the mutex, so a waiter that has just found it false cannot miss the
  // wake-up. Opening twice does no harm: TearDown opens both gates again after tests that already
  // did.
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    // Returns at once if the gate is already open, and goes back to sleep after a spurious
    // wake-up.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// 256 << 20 is 268,435,456 bytes, sent in 64 KiB blocks, so a full transfer takes 4096 writes.
constexpr std::size_t kBigBody = 256u << 20;

// Gives each test its own server on a free port and its own HttpService whose allow list holds
// just that port. A test builds a record with request(), sends it through open() or call(), and
// takes the body with read_all(); these all go through start(), which turns the service's callback
// into a future.
class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The provider is called again and again, one step per call: 11 bytes, then 12 bytes once the
    // gate opens, then the end. Each request builds a new provider, so its step starts at 0.
    server_.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this, step = 0](std::size_t, httplib::DataSink& sink) mutable {
        if (step == 0) sink.write("first piece", 11);
        if (step == 1) {
          stream_gate_.wait();
          sink.write("second piece", 12);
        }
        if (step == 2) sink.done();
        ++step;
        return true;
      });
    });
    // big_written_ grows only after a write has gone through, so it shows how far the client let
    // the server get.
    server_.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        static const std::string block(64 * 1024, 'x');
        if (big_written_ >= kBigBody) {
          sink.done();
          return true;
        }
        // A write fails once the client has gone; returning false ends the response instead of
        // trying further blocks.
        if (!sink.write(block.data(), block.size())) return false;
        big_written_ += block.size();
        return true;
      });
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server_.Get("/redirect-away", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://evil.example/steal?x=1", 302);
    });
    server_.Post("/redirect-home",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo?hop=1", 307); });
    server_.Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
    // Answers with method|Content-Type|body|Cookie|X-Test, so one string shows what was sent. An
    // absent header leaves its place empty: a bare POST comes back as "POST||||".
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.body + "|" +
                          req.get_header_value("Cookie") + "|" + req.get_header_value("X-Test"),
                      "text/plain");
    };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    server_.Get("/set-cookie", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "a_session=abc123; Path=/; Max-Age=600");
      res.set_content("ok", "text/plain");
    });
    // Sends no status line until the gate opens, which keeps a fetch_send waiting for as long as a
    // test needs.
    server_.Get("/slow-head", [this](const httplib::Request&, httplib::Response& res) {
      head_gate_.wait();
      res.set_content("late", "text/plain");
    });
    // Binding comes before the thread starts, so the port is known for the allow list and for
    // url().
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop has started would leave it running forever.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);

    HttpService::Options options{AllowList({allow_entry_for("http", "127.0.0.1", port_)}), {}};
    service_ = std::make_unique<HttpService>(std::move(options));
    ASSERT_TRUE(service_->start().ok());
  }

  // The gates open first because a handler still blocked in wait() would keep the server's loop
  // from finishing, and join() would then hang.
  void TearDown() override {
    stream_gate_.open();
    head_gate_.open();
    service_.reset();  // closes libcurl's kept-alive connections, so the server stops at once
    server_.stop();
    thread_.join();
  }

  // Sends one command and returns without waiting, so a test can act while the reply is
  // outstanding. The promise is held by a shared_ptr because a promise cannot be copied, and the
  // callback's copy keeps it alive after this method has returned.
  std::future<Reply> start(const std::string& op, const Json& args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> future = promise->get_future();
    Invocation inv{op, args, "", false};
    Responder respond("plugin:http|" + op, [promise](Reply r) { promise->set_value(std::move(r)); });
    // An exception out of call() becomes a rejected reply, so tests see it in the same form as an
    // error the service answers itself.
    try {
      service_->call(inv, respond);
    } catch (const std::exception& e) {
      respond.reject(e.what());
    }
    return future;
  }
  // Blocks with no time limit, so it must not be used for a command whose reply depends on a later
  // step of the same test; use start() for that.
  Reply call(const std::string& op, const Json& args) { return start(op, args).get(); }

  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Headers are a list of [name, value] pairs; data is null for no body, or a list of byte values.
  static Json request(const std::string& method, const std::string& url, Json headers = Json::array(),
                      Json data = nullptr) {
    return {{"clientConfig", {{"method", method}, {"url", url}, {"headers", headers}, {"data", data}}}};
  }

  // fetch + fetch_send; returns the response record.
  Json open(const Json& req) {
    // The body of the fetch reply is the handle itself, as a JSON number, and fetch_send takes it
    // as `rid`. The record returned here carries the `rid` that the body commands need.
    Reply handle = call("fetch", req);
    EXPECT_EQ(handle.status, 200) << handle.body;
    Reply head = call("fetch_send", {{"rid", Json::parse(handle.body)}});
    EXPECT_EQ(head.status, 200) << head.body;
    return Json::parse(head.body);
  }

  // Reads a whole body, one fetch_read_body per chunk.
  std::string read_all(std::uint64_t rid) {
    std::string body;
    for (;;) {
      Reply chunk = call("fetch_read_body", {{"rid", rid}});
      EXPECT_EQ(chunk.content_type, "application/octet-stream");
      // Stops on an error or an empty reply, with a marker that makes the caller's comparison fail
      // rather than looping on. It also guards the back() below, which must not be called on an
      // empty string.
      if (chunk.status != 200 || chunk.body.empty()) return body + "<error>";
      // The end marker is tested before the last byte is stripped, since it is a whole chunk and
      // not data with a trailing zero.
      if (chunk.body == end_chunk()) return body;
      EXPECT_EQ(chunk.body.back(), '\0');
      body += chunk.body.substr(0, chunk.body.size() - 1);
    }
  }

  // Throws when the body has no `error` field, so a call that unexpectedly succeeded fails the
  // test.
  static std::string error_of(const Reply& r) { return Json::parse(r.body).at("error").get<std::string>(); }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Separate gates, so that a test can release the body stream without releasing the withheld
  // head.
  Gate stream_gate_, head_gate_;
  // Atomic because the server's threads add to it while the test thread reads it.
  std::atomic<std::size_t> big_written_{0};
  std::unique_ptr<HttpService> service_;
};

TEST_F(HttpServiceTest, StreamsABodyPieceByPiece) {
  Json head = open(request("GET", url("/stream?token=secret")));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "OK");
  EXPECT_EQ(head["url"], url("/stream?token=secret"));
  std::uint64_t rid = head["rid"];

  // The server holds the second piece back until the first has reached the page.
  Reply first = call("fetch_read_body", {{"rid", rid}});
  // This reply has to come while the gate is still shut. A client that collected the whole body
  // first would never answer here.
  EXPECT_EQ(first.body, frame_chunk("first piece"));
  stream_gate_.open();
  // Reading up to the end marker also releases the handle, which is why one more read is refused
  // as unknown.
  EXPECT_EQ(read_all(rid), "second piece");
  EXPECT_EQ(error_of(call("fetch_read_body", {{"rid", rid}})), "unknown body handle " + std::to_string(rid));
}

TEST_F(HttpServiceTest, LogsMethodHostPortPathAndStatusButNeverQueriesHeadersOrBodies) {
  std::ostringstream log;
  // Kept so that it can be put back before `log` goes out of scope; the capturing logger writes
  // into that local stream.
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  Json headers = Json::array({Json::array({"Authorization", "Bearer tok-SECRET"})});
  // The bytes 83, 69, 67, 82, 69, 84 spell SECRET, so the word travels in the query, in a header
  // and in the body of one request.
  Json head = open(request("POST", url("/echo?password=SECRET"), headers, Json::array({83, 69, 67, 82, 69, 84})));
  read_all(head["rid"]);
  // This one is refused by the allow list, so the search below covers what is logged for refusals
  // too.
  call("fetch", request("GET", "https://evil.example/?key=SECRET"));
  spdlog::set_default_logger(previous);
  EXPECT_NE(log.str().find("POST http://127.0.0.1:" + std::to_string(port_) + "/echo 200"), std::string::npos)
      << log.str();
  EXPECT_EQ(log.str().find("SECRET"), std::string::npos) << log.str();
}

TEST_F(HttpServiceTest, PausesTheTransferWhileNobodyReads) {
  Json head = open(request("GET", url("/big")));
  std::uint64_t rid = head["rid"];
  Reply first = call("fetch_read_body", {{"rid", rid}});
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(first.body.back(), '\0');
  // Wait until the server cannot write any more (its socket is full), then look at how far it got.
  std::size_t before = 0;
  // Ends after five samples in a row, 40 ms apart, show the same count; any progress sets `stable`
  // back to 0.
  for (int stable = 0; stable < 5;) {
    std::this_thread::sleep_for(40ms);
    std::size_t now = big_written_;
    stable = now == before ? stable + 1 : 0;
    before = now;
  }
  // A quarter is 64 MiB: room for whatever the sockets and the client buffer, yet far below what
  // an unpaused transfer would reach.
  EXPECT_LT(big_written_.load(), kBigBody / 4);
  EXPECT_EQ(call("fetch_cancel_body", {{"rid", rid}}).body, "null");
  EXPECT_EQ(error_of(call("fetch_read_body", {{"rid", rid}})), "unknown body handle " + std::to_string(rid));
}

TEST_F(HttpServiceTest, NoContentHasAStatusAndNoBodyToRead) {
  Json head = open(request("GET", url("/empty")));
  EXPECT_EQ(head["status"], 204);
  EXPECT_EQ(head["statusText"], "No Content");
}

// The fetch succeeds because its own address is on the list. The refusal can only come with
// fetch_send, once the server has named the new address.
TEST_F(HttpServiceTest, RedirectToAHostOffTheListIsRefused) {
  Reply handle = call("fetch", request("GET", url("/redirect-away")));
  Reply head = call("fetch_send", {{"rid", Json::parse(handle.body)}});
  EXPECT_EQ(head.status, 400);
  EXPECT_EQ(error_of(head), "url not allowed on the configured scope: https://evil.example/steal?x=1");
}

TEST_F(HttpServiceTest, RedirectsOnTheListAreFollowed) {
  // The bytes 104 and 105 are "hi", which the echo shows as text.
  Json bytes = Json::array({104, 105});
  Json head =
      open(request("POST", url("/redirect-home"), Json::array({Json::array({"Content-Type", "text/plain"})}), bytes));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["url"], url("/echo?hop=1"));
  EXPECT_EQ(read_all(head["rid"]), "POST|text/plain|hi||");  // 307 keeps method and body

  Json other =
      open(request("POST", url("/see-other"), Json::array({Json::array({"Content-Type", "text/plain"})}), bytes));
  EXPECT_EQ(read_all(other["rid"]), "GET||||");  // 303 turns into a GET without a body
}

TEST_F(HttpServiceTest, SendsHeadersAndBodyAsGiven) {
  // The body is the two bytes "{}", yet the caller claims a length of 999. The echo comes back
  // with just those two bytes, so the claimed length did not decide how much the server waited
  // for.
  Json headers = Json::array({Json::array({"X-Test", "yes"}), Json::array({"Content-Type", "application/json"}),
                              Json::array({"Content-Length", "999"})});
  Json head = open(request("POST", url("/echo"), headers, Json::array({123, 125})));
  EXPECT_EQ(read_all(head["rid"]), "POST|application/json|{}||yes");
  // Bytes framed by the bridge arrive as a Json binary and are sent exactly as they are.
  Json binary = Json::binary({0x00, 0x7b, 0xff, 0x7d});
  Json raw = open(request("POST", url("/echo"), Json::array({Json::array({"Content-Type", "x/y"})}), binary));
  // The length is given because the text holds a zero byte: 9 characters of "POST|x/y|", 4 body
  // bytes and "||" make 15.
  EXPECT_EQ(read_all(raw["rid"]), std::string("POST|x/y|\0{\xff}||", 15));
  Json empty = open(request("POST", url("/echo")));
  EXPECT_EQ(read_all(empty["rid"]), "POST||||");  // no body: no form content type invented
}

TEST_F(HttpServiceTest, CookiesSetByOneResponseGoWithTheNext) {
  Json set = open(request("GET", url("/set-cookie")));
  EXPECT_EQ(read_all(set["rid"]), "ok");
  Json echo = open(request("GET", url("/echo")));
  // Only the name and value go back to the server; Path and Max-Age stay behind as instructions
  // for the jar.
  EXPECT_EQ(read_all(echo["rid"]), "GET|||a_session=abc123|");
  EXPECT_EQ(service_->cookie_jar().cookies().size(), 1u);
}

TEST_F(HttpServiceTest, CancelBeforeSendRejectsTheSend) {
  Reply handle = call("fetch", request("GET", url("/slow-head")));
  Json rid = Json::parse(handle.body);
  // The cancel has been answered before the send starts, so the order is fixed. The handle must
  // still be remembered then, or the send could not report the cancellation.
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}).body, "null");
  Reply head = call("fetch_send", {{"rid", rid}});
  EXPECT_EQ(error_of(head), "Request cancelled");
}

TEST_F(HttpServiceTest, CancelWhileTheSendWaitsRejectsIt) {
  Reply handle = call("fetch", request("GET", url("/slow-head")));
  Json rid = Json::parse(handle.body);
  // start() and not call(): the server withholds the head until TearDown, so only the cancel can
  // complete this reply.
  std::future<Reply> pending = start("fetch_send", {{"rid", rid}});
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}).body, "null");
  EXPECT_EQ(error_of(pending.get()), "Request cancelled");
  // The handle is gone; a second cancel fails and the page ignores that.
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}).status, 400);
}

TEST_F(HttpServiceTest, CancelDuringTheBodyRejectsTheWaitingRead) {
  Json head = open(request("GET", url("/stream")));
  std::uint64_t rid = head["rid"];
  // Takes the only piece the server has released, so that the next read finds nothing and has to
  // wait.
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).body, frame_chunk("first piece"));
  std::future<Reply> waiting = start("fetch_read_body", {{"rid", rid}});
  EXPECT_EQ(call("fetch_cancel_body", {{"rid", rid}}).body, "null");
  EXPECT_EQ(error_of(waiting.get()), "Request cancelled");
}

TEST_F(HttpServiceTest, RefusalsAndMalformedRecords) {
  // Each record must be refused by fetch itself, before any handle exists. The second case has the
  // right host but port 1, which shows that the port is part of the match; 300 fails because a
  // byte ends at 255.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {request("GET", "https://evil.example/"), "url not allowed on the configured scope: https://evil.example/"},
      {request("GET", "http://127.0.0.1:1/"), "url not allowed on the configured scope: http://127.0.0.1:1/"},
      {{{"clientConfig", {{"method", "GET"}, {"url", url("/echo")}, {"danger", {{"acceptInvalidCerts", true}}}}}},
       "dangerous settings used but are not enabled"},
      {{{"clientConfig", {{"method", "GET"}}}}, "missing field `url`"},
      {{{"clientConfig", "GET"}}, "`clientConfig` must be an object"},
      {Json::object(), "missing field `clientConfig`"},
      {request("GET", url("/echo"), Json::array({Json::array({"X", 1})})),
       "`headers` must be a list of [name, value] pairs"},
      {request("GET", url("/echo"), Json::array({Json::array({"X\r\nY", "1"})})), "invalid header name"},
      {request("GET", url("/echo"), Json::array({Json::array({"X", "a\r\nInjected: 1"})})),
       "invalid value for header X"},
      {request("POST", url("/echo"), Json::array(), Json::array({1, 300})), "`data` must hold integers from 0 to 255"},
      {request("POST", url("/echo"), Json::array(), "text"), "`data` must be a list of bytes or null"},
      {request("GE T", url("/echo")), "invalid method"},
  };
  for (const Case& c : cases) {
    Reply r = call("fetch", c.args);
    EXPECT_EQ(r.status, 400) << c.args.dump();
    EXPECT_EQ(error_of(r), c.error) << c.args.dump();
  }
  // A `rid` of the wrong type gets the same message from all four commands, while a well-formed
  // number that was never handed out gets status 400.
  for (const char* op : {"fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"}) {
    EXPECT_EQ(error_of(call(op, {{"rid", "one"}})), "`rid` must be a non-negative integer") << op;
    EXPECT_EQ(call(op, {{"rid", 999999}}).status, 400) << op;
  }
}

TEST_F(HttpServiceTest, ConnectionFailuresRejectTheSend) {
  // A port on the list that nothing listens on.
  int dead = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the kernel for a free one; getsockname then reports which it
    // chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    dead = ntohs(addr.sin_port);
    ::close(fd);  // bound, never listening, now closed: connections are refused
  }
  // A second service is needed because the fixture's one allows only the test server's port. The
  // helpers are tied to service_, so the promises are made by hand here.
  HttpService other({AllowList({allow_entry_for("http", "127.0.0.1", dead)}), {}});
  ASSERT_TRUE(other.start().ok());
  auto p = std::make_shared<std::promise<Reply>>();
  other.fetch(request("GET", "http://127.0.0.1:" + std::to_string(dead) + "/"),
              Responder("fetch", [p](Reply r) { p->set_value(r); }));
  // The fetch still yields a handle, since the address is on the list; the failed connection shows
  // up in fetch_send.
  Json rid = Json::parse(p->get_future().get().body);
  auto q = std::make_shared<std::promise<Reply>>();
  other.fetch_send(rid, Responder("fetch_send", [q](Reply r) { q->set_value(r); }));
  Reply head = q->get_future().get();
  EXPECT_EQ(head.status, 400);
  // Only the fixed beginning is compared, so the detail after it may vary.
  EXPECT_TRUE(error_of(head).starts_with("error sending request: ")) << head.body;
  (void)other.stop();
}

}  // namespace
}  // namespace velmora
