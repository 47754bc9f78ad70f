// An httplib::Server whose connections cannot hold its workers hostage.
//
// cpp-httplib gives each accepted connection a worker thread for its whole life: while the
// client trickles its request line, while the body crawls in, and while a kept-alive
// connection sits idle. A few dozen slow or idle sockets thus occupy every worker. Here a
// connection only gets a worker once its request headers are complete:
//
//   accept ──► watcher (one epoll thread) ──headers complete──► worker pool ──► httplib parser
//                 ▲  idle and partial requests,                     │  and routes
//                 │  each with a deadline                           │
//                 └──────────── kept-alive connection ◄─────────────┘
//
// - headers must be complete `header_timeout` after the connection opened (or after the first
//   byte of a kept-alive connection's next request); otherwise the connection is closed;
// - a body must arrive at `min_body_bytes_per_second` after a grace of `body_grace`;
// - a kept-alive connection waits at most `idle_timeout` for its next request, and serves at
//   most `max_requests_per_connection` requests;
// - one address holds at most `max_connections_per_address` connections; more are answered 429;
// - the pool keeps `workers` threads and adds one for every response a handler marks as
//   long-lived (an event stream), up to `max_workers`, so requests never queue behind streams.
//
// A request whose Content-Length exceeds the payload limit gets no body read and its
// connection closes after the answer; the answer itself (413) is the pre-routing handler's.
//
// Stopping with a `drain_timeout` first lets the requests being served finish (an event stream
// runs to its end), closes idle kept-alive connections and answers the rest with
// `Connection: close`; what is still running when the time is up is cut off.
// Configure before listening; start and stop from one thread, like httplib::Server.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace velmora::http {

struct ConnectionLimits {
  std::chrono::milliseconds header_timeout{5000};
  std::chrono::milliseconds body_grace{5000};
  size_t min_body_bytes_per_second = 64 * 1024;
  std::chrono::milliseconds idle_timeout{5000};
  size_t max_requests_per_connection = 100;
  size_t max_connections_per_address = 256;
  size_t workers = 64;
  size_t max_workers = 1024;
  size_t max_header_bytes = 64 * 1024;         // beyond this the parser sees it and refuses it
  std::chrono::milliseconds drain_timeout{0};  // on stop: how long running requests may finish
};

// Sees every request a GuardedServer serves, on the worker thread that serves it. `started`
// runs once the headers are read, before any handler; its tag comes back to `finished`, which
// runs once the answer (a stream's whole body included) is written or given up. `answered` runs
// just before the status line is written, with the final status and the time since `started`.
class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  virtual int started(const httplib::Request& req) = 0;
  virtual void answered(const httplib::Request& req, const httplib::Response& res, std::chrono::nanoseconds took) = 0;
  virtual void finished(int tag) = 0;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits = {});
  ~GuardedServer() override;
  GuardedServer(const GuardedServer&) = delete;
  GuardedServer& operator=(const GuardedServer&) = delete;

  // Call before listening.
  void set_limits(const ConnectionLimits& limits);

  // Marks the response of the request being handled on this thread as long-lived, so the pool
  // grows by one worker until it ends. Does nothing on threads that are not a GuardedServer's.
  static void long_lived_response();
  // Responses marked long-lived that are being written now.
  size_t open_long_lived() const;

  // Call before listening. Uses the server's post-routing handler.
  void set_observer(std::shared_ptr<RequestObserver> observer);

  class Engine;

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits limits_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<RequestObserver> observer_;
};

}  // namespace velmora::http
