// Connections that try to hold the server's workers: request lines and bodies trickled a byte at
// a time, idle kept-alive connections, a Content-Length far above the cap, and one address
// opening hundreds of sockets. Each must let go of the server within seconds while ordinary
// requests keep being answered at once. Raw sockets, because an HTTP client would not misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/test_server.h"

namespace velmora::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class RawSocket {
 public:
  explicit RawSocket(int port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawSocket() { ::close(fd_); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Reads what arrives within `wait`; true when the server closed the connection meanwhile.
  bool read_for(milliseconds wait) {
    auto until = Clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      received.append(buf, static_cast<size_t>(n));
    }
  }

  std::string received;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Milliseconds until a fresh client gets its answer to an ordinary request.
long long time_to_answer(int port, milliseconds give_up = milliseconds(3000)) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(std::chrono::duration_cast<std::chrono::seconds>(give_up).count(), 0);
  c.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(give_up).count(), 0);
  auto start = Clock::now();
  auto res = c.Get("/api/ai/usage");  // no token: a quick 401
  if (!res) return -1;
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Sends `text` a byte at a time, one byte per `every`, until the server closes the connection
// or `limit` passes; returns how long the server kept the connection.
milliseconds trickle(RawSocket& s, const std::string& text, milliseconds every, milliseconds limit) {
  auto start = Clock::now();
  size_t i = 0;
  while (Clock::now() - start < limit) {
    if (!s.send(std::string(1, i < text.size() ? text[i] : 'x'))) break;
    ++i;
    if (s.read_for(every)) break;
  }
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

TEST(ConnectionsTest, TrickledRequestHeadersAreCutOff) {
  TestServer server;
  RawSocket s(server.ports().api);
  ASSERT_TRUE(s.connected());
  milliseconds kept = trickle(s, "GET /api/ai/usage HTTP/1.1\r\nX-Slow: ", milliseconds(500), milliseconds(12000));
  EXPECT_LT(kept.count(), 9000) << "a request line trickled in stays open for good";
}

TEST(ConnectionsTest, TrickledBodiesAreCutOff) {
  TestServer server;
  RawSocket s(server.ports().accounts);
  ASSERT_TRUE(s.connected());
  ASSERT_TRUE(
      s.send("POST /v1/account/sessions/email HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Content-Length: 1000\r\n\r\n{\"email\":"));
  milliseconds kept = trickle(s, "\"", milliseconds(500), milliseconds(15000));
  EXPECT_LT(kept.count(), 8000) << "a body trickled in holds its worker for good";
}

TEST(ConnectionsTest, SlowSocketsLeaveTheWorkersFree) {
  TestServer server;  // 16 workers
  std::vector<std::unique_ptr<RawSocket>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawSocket>(server.ports().api));
    slow.back()->send("GET /api/ai/usage HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(milliseconds(200));
  long long ms = time_to_answer(server.ports().api);
  EXPECT_GE(ms, 0) << "no answer while 40 slow sockets are open";
  EXPECT_LT(ms, 1000);
}

TEST(ConnectionsTest, IdleKeptAliveConnectionsLeaveTheWorkersFree) {
  TestServer server;  // 16 workers: the last 16 of 32 connections answered stay on them, idle
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int i = 0; i < 32; ++i) {
    idle.push_back(std::make_unique<httplib::Client>("127.0.0.1", server.ports().api));
    idle.back()->set_keep_alive(true);
    idle.back()->set_read_timeout(30, 0);
  }
  std::vector<std::thread> first_requests;
  std::atomic<int> answered{0};
  for (auto& c : idle)
    first_requests.emplace_back([&c, &answered] {
      if (c->Get("/api/ai/usage")) ++answered;
    });
  for (auto& t : first_requests) t.join();
  ASSERT_EQ(answered.load(), 32);
  // Every one of them now sits idle on its connection.
  long long ms = time_to_answer(server.ports().api);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 1000) << "new clients wait behind idle kept-alive connections";
}

TEST(ConnectionsTest, KeptAliveConnectionsServeALimitedNumberOfRequests) {
  TestServer server;
  httplib::Client c("127.0.0.1", server.ports().api);
  c.set_keep_alive(true);
  // The hundredth request on one connection is its last: it is answered with "Connection: close".
  int closed_at = 0;
  for (int i = 1; i <= 300 && closed_at == 0; ++i) {
    auto res = c.Get("/api/ai/usage");
    ASSERT_TRUE(res);
    if (res->get_header_value("Connection") == "close") closed_at = i;
  }
  EXPECT_EQ(closed_at, 100) << "0 means a kept-alive connection is never handed back";
}

TEST(ConnectionsTest, ABodyAboveTheCapIsRefusedWithoutReadingIt) {
  TestServer server;
  RawSocket s(server.ports().accounts);
  ASSERT_TRUE(
      s.send("POST /v1/account/sessions/email HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Content-Length: 2147483648\r\n\r\n" +
             std::string(1000, ' ')));
  auto start = Clock::now();
  bool closed = s.read_for(milliseconds(3000));
  auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(s.received.rfind("HTTP/1.1 413", 0), 0u) << s.received;
  EXPECT_NE(s.received.find("\"message\""), std::string::npos) << s.received;
  EXPECT_TRUE(closed);
  EXPECT_LT(took, 2000);
}

TEST(ConnectionsTest, OneAddressCannotOpenUnlimitedConnections) {
  TestServer server;
  std::vector<std::unique_ptr<RawSocket>> many;
  for (int i = 0; i < 300; ++i) many.push_back(std::make_unique<RawSocket>(server.ports().api));
  int refused = 0;
  for (auto& s : many) {
    if (s->read_for(milliseconds(5)) && s->received.rfind("HTTP/1.1 429", 0) == 0) ++refused;
  }
  EXPECT_GE(refused, 1) << "300 connections from one address were all kept";
  EXPECT_LE(refused, 100);
  // Another address is served as usual.
  RawSocket other(server.ports().api, "127.0.0.2");
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.send("GET /api/ai/usage HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  other.read_for(milliseconds(2000));
  EXPECT_EQ(other.received.rfind("HTTP/1.1 401", 0), 0u) << other.received;
}

}  // namespace
}  // namespace velmora::testing
