#include "http/guarded_server.h"

#include <netdb.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kReadChunk = 16 * 1024;
// Blocking waits wake this often to notice a stopping server.
constexpr milliseconds kWakeInterval{100};

struct Connection {
  socket_t fd = INVALID_SOCKET;
  std::string address;
  int port = 0;
  std::string local_address;
  int local_port = 0;
  std::string pending;  // bytes read but not yet parsed
  Clock::time_point deadline;
  size_t served = 0;
  bool waiting_for_first_byte = false;  // kept alive, between requests
};

bool headers_complete(const std::string& buffer) {
  return buffer.find("\r\n\r\n") != std::string::npos || buffer.find("\n\n") != std::string::npos;
}

void numeric_name(const sockaddr_storage& addr, socklen_t len, std::string& host, int& port) {
  char h[NI_MAXHOST] = {0};
  char s[NI_MAXSERV] = {0};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, h, sizeof h, s, sizeof s,
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    host = h;
    port = std::atoi(s);
  }
}

// Best effort: a short answer on a connection that is about to be closed.
void send_and_forget(socket_t fd, const std::string& text) {
  ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::string plain_answer(int status, const char* reason, const std::string& message) {
  std::string body = "{\"error\":\"" + message + "\",\"message\":\"" + message + "\"}";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Waits until `fd` is ready for `events` or `until` passes (or `stopping` turns true).
bool wait_for(socket_t fd, short events, Clock::time_point until, const std::atomic<bool>& stopping) {
  for (;;) {
    if (stopping.load()) return false;
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min(left, kWakeInterval).count()));
    if (rc > 0) return true;  // ready, or an error the next call reports
    if (rc < 0 && errno != EINTR) return false;
  }
}

}  // namespace

// The watcher, the pool and the bookkeeping shared by both. Owned jointly by the server and by
// the task queue of its accept loop.
class GuardedServer::Engine {
 public:
  using ServeOne = std::function<bool(httplib::Stream&, bool close_connection, bool& connection_closed,
                                      const std::function<void(httplib::Request&)>& setup)>;

  Engine(ConnectionLimits limits, ServeOne serve, std::function<size_t()> payload_limit,
         std::function<Clock::duration()> write_timeout)
      : limits_(limits),
        serve_(std::move(serve)),
        payload_limit_(std::move(payload_limit)),
        write_timeout_(std::move(write_timeout)) {}

  ~Engine() { shutdown(); }

  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
    stopping_ = false;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wanted_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    watcher_ = std::thread([this] { watch(); });
    for (size_t i = 0; i < limits_.workers; ++i) spawn_worker_locked();
  }

  void shutdown() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!started_) return;
      if (limits_.drain_timeout.count() > 0) {
        // The accept loop has ended: finish what is being served, drop what only waits.
        draining_ = true;
        wake_watcher();
        auto until = Clock::now() + limits_.drain_timeout;
        all_idle_.wait_until(lock, until, [this] { return serving_ == 0 && ready_.empty(); });
      }
      started_ = false;
      stopping_ = true;
    }
    wake_watcher();
    if (watcher_.joinable()) watcher_.join();
    work_ready_.notify_all();
    std::vector<std::thread> threads;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      all_idle_.wait(lock, [this] { return running_workers_ == 0; });
      threads.swap(threads_);
      for (auto& c : ready_) close_connection_locked(std::move(c));
      ready_.clear();
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();
    for (auto& [fd, c] : watched_) close_connection(std::move(c));
    watched_.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& c : incoming_) close_connection_locked(std::move(c));
      incoming_.clear();
    }
    ::close(epoll_);
    ::close(wake_);
    ::close(wanted_);
  }

  // On the accept thread: admit the connection or refuse it at once.
  void adopt(socket_t fd) {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) numeric_name(addr, len, c->address, c->port);
    len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      numeric_name(addr, len, c->local_address, c->local_port);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      size_t& open = per_address_[c->address];
      if (stopping_ || open >= limits_.max_connections_per_address) {
        if (open == 0) per_address_.erase(c->address);
        send_and_forget(fd, plain_answer(429, "Too Many Requests", "Too many open connections from this address"));
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return;
      }
      ++open;
    }
    c->deadline = Clock::now() + limits_.header_timeout;
    watch_later(std::move(c));
  }

  void mark_long_lived(bool& flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (flag) return;
    flag = true;
    ++long_lived_;
    if (idle_workers_ == 0 && running_workers_ < capacity_locked()) spawn_worker_locked();
  }

  static thread_local Engine* current_engine;
  static thread_local bool* current_long_lived;
  static thread_local Clock::time_point request_started;

  size_t long_lived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return long_lived_;
  }
  std::shared_ptr<RequestObserver> observer_;  // set before start

 private:
  // ---- watcher -------------------------------------------------------------------------------

  void wake_watcher() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void watch_later(std::unique_ptr<Connection> c) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        close_connection_locked(std::move(c));
        return;
      }
      incoming_.push_back(std::move(c));
    }
    wake_watcher();
  }

  void watch() {
    std::vector<epoll_event> events(256);
    auto next_sweep = Clock::now();
    while (!stopping_.load()) {
      int n =
          ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), static_cast<int>(kWakeInterval.count()));
      take_incoming();
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == wake_) {
          uint64_t count;
          while (::read(wake_, &count, sizeof count) > 0) {
          }
          continue;
        }
        auto it = watched_.find(fd);
        if (it != watched_.end()) on_readable(it);
      }
      auto now = Clock::now();
      if (draining_.load()) {
        // Nothing was promised to a connection still waiting for its request.
        while (!watched_.empty()) unwatch_and_close(watched_.begin());
      } else if (now >= next_sweep) {
        sweep(now);
        next_sweep = now + kWakeInterval;
      }
    }
  }

  void take_incoming() {
    std::vector<std::unique_ptr<Connection>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch.swap(incoming_);
    }
    for (auto& c : batch) {
      // A kept-alive connection may already hold its next request.
      if (headers_complete(c->pending)) {
        dispatch(std::move(c));
        continue;
      }
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = c->fd;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
        close_connection(std::move(c));
        continue;
      }
      int fd = c->fd;
      watched_[fd] = std::move(c);
    }
  }

  void on_readable(std::unordered_map<socket_t, std::unique_ptr<Connection>>::iterator it) {
    Connection& c = *it->second;
    char buf[kReadChunk];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        if (c.waiting_for_first_byte) {
          c.waiting_for_first_byte = false;
          c.deadline = Clock::now() + limits_.header_timeout;
        }
        c.pending.append(buf, static_cast<size_t>(n));
        if (headers_complete(c.pending) || c.pending.size() >= limits_.max_header_bytes) break;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      unwatch_and_close(it);  // closed by the client, or failed
      return;
    }
    std::unique_ptr<Connection> ready = std::move(it->second);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, ready->fd, nullptr);
    watched_.erase(it);
    dispatch(std::move(ready));
  }

  void sweep(Clock::time_point now) {
    for (auto it = watched_.begin(); it != watched_.end();) {
      if (now < it->second->deadline) {
        ++it;
        continue;
      }
      Connection& c = *it->second;
      if (!c.pending.empty())
        send_and_forget(c.fd, plain_answer(408, "Request Timeout", "The request took too long to arrive"));
      auto next = std::next(it);
      unwatch_and_close(it);
      it = next;
    }
  }

  void unwatch_and_close(std::unordered_map<socket_t, std::unique_ptr<Connection>>::iterator it) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
    std::unique_ptr<Connection> c = std::move(it->second);
    watched_.erase(it);
    close_connection(std::move(c));
  }

  void close_connection(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mutex_);
    close_connection_locked(std::move(c));
  }

  void close_connection_locked(std::unique_ptr<Connection> c) {
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
    auto it = per_address_.find(c->address);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }

  // ---- pool ----------------------------------------------------------------------------------

  size_t capacity_locked() const { return std::min(limits_.max_workers, limits_.workers + long_lived_); }

  void spawn_worker_locked() {
    ++running_workers_;
    threads_.emplace_back([this] { work(); });
  }

  void dispatch(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      close_connection_locked(std::move(c));
      return;
    }
    ready_.push_back(std::move(c));
    if (idle_workers_ == 0 && running_workers_ < capacity_locked()) spawn_worker_locked();
    if (idle_workers_ == 0) {
      // Every worker is busy or waiting on a kept-alive connection: ask one of the waiting ones
      // to hand its connection back to the watcher and take this one.
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wanted_, &one, sizeof one);
    }
    work_ready_.notify_one();
  }

  void work() {
    current_engine = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_workers_;
      work_ready_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      --idle_workers_;
      if (stopping_) break;
      std::unique_ptr<Connection> c = std::move(ready_.front());
      ready_.pop_front();
      ++serving_;
      lock.unlock();
      serve(std::move(c));
      lock.lock();
      if (--serving_ == 0) all_idle_.notify_all();
      // Workers added for streams leave once the streams are over.
      if (running_workers_ > capacity_locked()) break;
    }
    --running_workers_;
    // Threads that leave before shutdown detach themselves; shutdown joins the rest.
    if (!stopping_) {
      auto self = std::find_if(threads_.begin(), threads_.end(),
                               [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
      if (self != threads_.end()) {
        self->detach();
        threads_.erase(self);
      }
    }
    all_idle_.notify_all();
  }

  class ConnectionStream;
  void serve(std::unique_ptr<Connection> c);

  enum class Next { kRequest, kHandBack, kIdleTooLong };

  // After an answer, while no other connection waits for a worker, the worker waits on this
  // connection itself for its next request: a busy client then never takes the round trip
  // through the watcher. It hands the connection back as soon as a connection is waiting for a
  // worker, or when only part of a request has arrived.
  Next wait_for_next(Connection& c) {
    auto until = Clock::now() + limits_.idle_timeout;
    c.deadline = until;  // the watcher keeps the same idle deadline
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ready_.empty() || stopping_) return Next::kHandBack;
        if (draining_) return Next::kIdleTooLong;
      }
      auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
      if (left.count() <= 0) return Next::kIdleTooLong;
      pollfd p[2] = {{c.fd, POLLIN, 0}, {wanted_, POLLIN, 0}};
      int rc = ::poll(p, 2, static_cast<int>(std::min(left, kWakeInterval).count()));
      if (rc < 0 && errno != EINTR) return Next::kHandBack;
      if (rc <= 0) continue;
      if (p[1].revents & POLLIN) {
        uint64_t token;
        if (::read(wanted_, &token, sizeof token) > 0) {
          std::lock_guard<std::mutex> lock(mutex_);
          if (!ready_.empty()) return Next::kHandBack;  // else the ask is stale: keep waiting
        }
      }
      if (p[0].revents) {
        char buf[kReadChunk];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return Next::kIdleTooLong;  // the client closed it
        c.pending.assign(buf, static_cast<size_t>(n));
        return headers_complete(c.pending) ? Next::kRequest : Next::kHandBack;
      }
    }
  }

  ConnectionLimits limits_;
  ServeOne serve_;
  std::function<size_t()> payload_limit_;
  std::function<Clock::duration()> write_timeout_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_idle_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> draining_{false};
  size_t serving_ = 0;  // connections a worker is serving a request on
  int epoll_ = -1;
  int wake_ = -1;
  int wanted_ = -1;  // counts connections that asked for a waiting worker's place
  std::thread watcher_;
  std::vector<std::thread> threads_;
  size_t running_workers_ = 0;
  size_t idle_workers_ = 0;
  size_t long_lived_ = 0;
  std::deque<std::unique_ptr<Connection>> ready_;
  std::vector<std::unique_ptr<Connection>> incoming_;
  std::unordered_map<std::string, size_t> per_address_;
  std::unordered_map<socket_t, std::unique_ptr<Connection>> watched_;  // the watcher's own

  friend class GuardedServer;
};

thread_local GuardedServer::Engine* GuardedServer::Engine::current_engine = nullptr;
thread_local bool* GuardedServer::Engine::current_long_lived = nullptr;
thread_local Clock::time_point GuardedServer::Engine::request_started{};

// The parser's view of a connection: buffered bytes first, then the socket, every read bounded
// by the current phase's deadline.
class GuardedServer::Engine::ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(Connection& c, const std::atomic<bool>& stopping, Clock::duration write_timeout)
      : c_(c), stopping_(stopping), write_timeout_(write_timeout) {}

  // Reading the request line and headers (already buffered, or nearly).
  void header_phase(Clock::time_point deadline) {
    body_started_ = false;
    deadline_ = deadline;
  }
  // Reading the body: a grace period plus the time the bytes received so far are allowed.
  void body_phase(Clock::duration grace, size_t bytes_per_second) {
    body_started_ = true;
    body_start_ = Clock::now();
    body_grace_ = grace;
    body_rate_ = std::max<size_t>(bytes_per_second, 1);
    body_bytes_ = 0;
  }
  // What a kept-alive connection carries over to its next request.
  std::string leftover() const { return c_.pending.substr(offset_); }
  // True once a read ran out of time or the client went away: the request was cut short and
  // whatever follows on the connection cannot be trusted to start a new one.
  bool broken() const { return broken_; }

  bool is_readable() const override {
    return offset_ < c_.pending.size() || wait_for(c_.fd, POLLIN, deadline(), stopping_);
  }
  bool is_writable() const override { return wait_for(c_.fd, POLLOUT, Clock::now() + write_timeout_, stopping_); }

  ssize_t read(char* ptr, size_t size) override {
    if (offset_ >= c_.pending.size()) {
      c_.pending.clear();
      offset_ = 0;
      if (!wait_for(c_.fd, POLLIN, deadline(), stopping_)) {
        broken_ = true;
        return -1;
      }
      char buf[kReadChunk];
      ssize_t n = ::recv(c_.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) n = ::recv(c_.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        broken_ = true;
        return n;
      }
      c_.pending.assign(buf, static_cast<size_t>(n));
    }
    size_t n = std::min(size, c_.pending.size() - offset_);
    std::memcpy(ptr, c_.pending.data() + offset_, n);
    offset_ += n;
    if (body_started_) body_bytes_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.address;
    port = c_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local_address;
    port = c_.local_port;
  }
  socket_t socket() const override { return c_.fd; }

 private:
  Clock::time_point deadline() const {
    if (!body_started_) return deadline_;
    auto allowed = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(body_bytes_) / static_cast<double>(body_rate_)));
    return body_start_ + body_grace_ + allowed;
  }

  Connection& c_;
  const std::atomic<bool>& stopping_;
  Clock::duration write_timeout_;
  size_t offset_ = 0;
  Clock::time_point deadline_;
  bool body_started_ = false;
  Clock::time_point body_start_;
  Clock::duration body_grace_{};
  size_t body_rate_ = 1;
  size_t body_bytes_ = 0;
  bool broken_ = false;
};

void GuardedServer::Engine::serve(std::unique_ptr<Connection> c) {
  for (;;) {
    ConnectionStream stream(*c, stopping_, write_timeout_());
    bool long_lived = false;
    bool refuse_body = false;
    current_long_lived = &long_lived;
    ++c->served;
    bool last = c->served >= limits_.max_requests_per_connection || stopping_.load() || draining_.load();
    bool connection_closed = false;
    stream.header_phase(Clock::now() + limits_.header_timeout);
    size_t payload_limit = payload_limit_();
    bool observed = false;
    int tag = 0;
    bool ok = serve_(stream, last, connection_closed, [&](httplib::Request& req) {
      if (observer_) {
        request_started = Clock::now();
        tag = observer_->started(req);
        observed = true;
      }
      // A body above the limit is never read: the answer goes out and the connection closes.
      if (req.has_header("Content-Length")) {
        const std::string& text = req.get_header_value("Content-Length");
        unsigned long long length = std::strtoull(text.c_str(), nullptr, 10);
        if (length > payload_limit) refuse_body = true;
      }
      stream.body_phase(limits_.body_grace, limits_.min_body_bytes_per_second);
    });
    current_long_lived = nullptr;
    request_started = {};
    if (long_lived) {
      std::lock_guard<std::mutex> lock(mutex_);
      --long_lived_;
    }
    if (observed) observer_->finished(tag);
    if (!ok || connection_closed || last || refuse_body || stream.broken() || stopping_.load()) break;
    c->pending = stream.leftover();
    if (headers_complete(c->pending)) continue;  // pipelined: the next request is already here
    if (c->pending.empty()) {
      Next next = wait_for_next(*c);
      if (next == Next::kRequest) continue;
      if (next == Next::kIdleTooLong) break;
    }
    c->waiting_for_first_byte = c->pending.empty();
    if (!c->pending.empty()) c->deadline = Clock::now() + limits_.header_timeout;
    watch_later(std::move(c));
    return;
  }
  close_connection(std::move(c));
}

namespace {

// The accept loop's task queue: hands each accepted socket to the engine and lets the engine's
// own threads do the rest; stopping the loop stops the engine.
class AdoptingQueue : public httplib::TaskQueue {
 public:
  explicit AdoptingQueue(std::shared_ptr<GuardedServer::Engine> engine) : engine_(std::move(engine)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override;

 private:
  std::shared_ptr<GuardedServer::Engine> engine_;
};

}  // namespace

void AdoptingQueue::shutdown() { engine_->shutdown(); }

GuardedServer::GuardedServer(ConnectionLimits limits) : limits_(limits) { set_limits(limits); }

GuardedServer::~GuardedServer() {
  if (engine_) engine_->shutdown();
}

void GuardedServer::set_limits(const ConnectionLimits& limits) {
  limits_ = limits;
  engine_ = std::make_shared<Engine>(
      limits_,
      [this](httplib::Stream& strm, bool close_connection, bool& connection_closed,
             const std::function<void(httplib::Request&)>& setup) {
        return process_request(strm, close_connection, connection_closed, setup);
      },
      [this] { return payload_max_length_; },
      [this] {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(write_timeout_sec_) +
                                                           std::chrono::microseconds(write_timeout_usec_));
      });
  engine_->observer_ = observer_;
  new_task_queue = [engine = engine_] {
    engine->start();
    return new AdoptingQueue(engine);
  };
}

void GuardedServer::long_lived_response() {
  if (Engine::current_engine && Engine::current_long_lived)
    Engine::current_engine->mark_long_lived(*Engine::current_long_lived);
}

size_t GuardedServer::open_long_lived() const { return engine_->long_lived(); }

void GuardedServer::set_observer(std::shared_ptr<RequestObserver> observer) {
  observer_ = observer;
  engine_->observer_ = observer;
  set_post_routing_handler([observer](const httplib::Request& req, httplib::Response& res) {
    auto started = Engine::request_started;
    auto took = started == Clock::time_point{} ? Clock::duration::zero() : Clock::now() - started;
    observer->answered(req, res, std::chrono::duration_cast<std::chrono::nanoseconds>(took));
  });
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  engine_->adopt(sock);
  return true;
}

}  // namespace velmora::http
