// The native HTTP client against a hostile service on loopback: a raw socket server that answers
// every connection with bytes chosen by the test (headers, reason phrases and redirect addresses
// that are not UTF-8). The page must get readable text or a clear error, never a dead window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http_service.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Accepts connections on a loopback port and answers each one with `answer(path)`, written as is.
class RawServer {
 public:
  explicit RawServer(std::function<std::string(const std::string&)> answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t start = head.find(' ') + 1;
      std::string path = head.substr(start, head.find(' ', start) - start);
      std::string out = answer_(path);
      send(client, out.data(), out.size(), MSG_NOSIGNAL);
      shutdown(client, SHUT_WR);
      while (recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      close(client);
    }
  }

  std::function<std::string(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Bytes that are not UTF-8: a lone continuation byte, a truncated sequence, an overlong slash.
const std::string kBad = "\xff-\xc3(-\xc0\xaf";
// What a reader of UTF-8 makes of them: one replacement character per bad byte.
const std::string kReplaced = "\xef\xbf\xbd-\xef\xbf\xbd(-\xef\xbf\xbd\xef\xbf\xbd";

std::string answer_for(const std::string& path) {
  std::string body = "ok";
  std::string tail = "Content-Length: 2\r\nConnection: close\r\n\r\n" + body;
  if (path == "/header") return "HTTP/1.1 200 OK\r\nX-Name: " + kBad + "\r\n" + tail;
  if (path == "/reason") return "HTTP/1.1 200 " + kBad + "\r\n" + tail;
  if (path == "/header-name") return "HTTP/1.1 200 OK\r\nX-" + kBad + ": v\r\n" + tail;
  if (path == "/redirect-home") return "HTTP/1.1 302 Found\r\nLocation: /landing?q=" + kBad + "\r\n" + tail;
  if (path == "/redirect-away") return "HTTP/1.1 302 Found\r\nLocation: https://other.example/" + kBad + "\r\n" + tail;
  return "HTTP/1.1 200 OK\r\n" + tail;
}

class HostileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpService::Options options{AllowList({allow_entry_for("http", "127.0.0.1", server_.port())}), {}};
    service_ = std::make_unique<HttpService>(std::move(options));
    ASSERT_TRUE(service_->start().ok());
  }

  Reply call(const std::string& op, const Json& args) {
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> future = promise->get_future();
    Responder respond("plugin:http|" + op, [promise](Reply r) { promise->set_value(std::move(r)); });
    service_->call(Invocation{op, args, "", false}, respond);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << op;
    return future.get();
  }

  // fetch + fetch_send of a GET; the reply to fetch_send.
  Reply head_of(const std::string& path) {
    std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + path;
    Json req = {{"clientConfig", {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}}}};
    Reply handle = call("fetch", req);
    EXPECT_EQ(handle.status, 200) << handle.body;
    return call("fetch_send", {{"rid", Json::parse(handle.body)}});
  }

  RawServer server_{answer_for};
  std::unique_ptr<HttpService> service_;
};

std::string header_value(const Json& record, const std::string& name) {
  for (const Json& pair : record.at("headers")) {
    if (pair[0] == name) return pair[1];
  }
  return "<missing>";
}

TEST_F(HostileServiceTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    const char* path;
    std::function<std::string(const Json&)> read;
    std::string expected;
  };
  const Case cases[] = {
      {"/header", [](const Json& r) { return header_value(r, "x-name"); }, kReplaced},
      {"/reason", [](const Json& r) { return r.at("statusText").get<std::string>(); }, kReplaced},
      {"/header-name", [](const Json& r) { return r.at("headers")[0][0].get<std::string>(); }, "x-" + kReplaced},
  };
  for (const Case& c : cases) {
    Reply head = head_of(c.path);
    ASSERT_EQ(head.status, 200) << c.path << ": " << head.body;
    // The reply itself is valid JSON the page can read, holding the replaced text.
    Json record = Json::parse(head.body);
    EXPECT_EQ(c.read(record), c.expected) << c.path;
  }
}

TEST_F(HostileServiceTest, ARedirectAddressThatIsNotUtf8IsFollowedOrRefusedInReadableText) {
  // On the list: followed; the final address the page is told is readable text.
  Reply home = head_of("/redirect-home");
  ASSERT_EQ(home.status, 200) << home.body;
  Json record = Json::parse(home.body);
  std::string url = record.at("url");
  EXPECT_NE(url.find("/landing?q="), std::string::npos) << url;
  EXPECT_NO_THROW((void)Json(url).dump());

  // Off the list: refused with the usual message, the address in readable text.
  Reply away = head_of("/redirect-away");
  EXPECT_EQ(away.status, 400);
  std::string error = Json::parse(away.body).at("error");
  EXPECT_TRUE(error.starts_with("url not allowed on the configured scope: ")) << error;
  EXPECT_NO_THROW((void)Json(error).dump());
}

TEST_F(HostileServiceTest, TheServiceLivesOnAfterHostileAnswers) {
  for (const char* path : {"/header", "/reason", "/redirect-home", "/redirect-away"}) (void)head_of(path);
  Reply plain = head_of("/plain");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(Json::parse(plain.body).at("statusText"), "OK");
}

TEST(ReplyTest, TextThatIsNotUtf8IsRepairedInEveryKindOfReply) {
  // Values and errors alike: the JSON writer must never throw on the worker that answers.
  Reply value = Reply::json(Json{{"statusText", kBad}});
  EXPECT_EQ(Json::parse(value.body).at("statusText"), kReplaced);
  Reply error = Reply::error("refused: " + kBad);
  EXPECT_EQ(Json::parse(error.body).at("error"), "refused: " + kReplaced);
}

}  // namespace
}  // namespace velmora
