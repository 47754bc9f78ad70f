// Load generator for bench/slow_clients.sh: keeps `--slow` sockets open that send one byte of a
// request every `--trickle-ms` (reopening any the server closes, from `--slow-from`), and runs
// `--clients` keep-alive clients at once, each sending `--requests` GET /api/settings, pausing
// `--think-ms` after each answer as an application does between its calls. Prints
// JSON: latency percentiles over every request, each client's wait for its first answer, and
// how many requests failed.
// Usage: velmora-slow-clients-bench --api PORT --accounts PORT --project ID --email E --password P
//        [--clients 200] [--requests 50] [--slow 70] [--trickle-ms 2000] [--slow-from 127.0.0.2]
//        [--think-ms 0]
#include <arpa/inet.h>
#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "bench_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

using velmora::bench::percentile;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Binds to the given source address before connecting, with port 0 so the system picks a free one;
// this gives the slow sockets a different address from the load clients. Returns -1 when the
// connection fails, and the caller owns the descriptor otherwise.
int open_slow(int port, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string project, email, password, slow_from = "127.0.0.2";
  int api_port = 0, accounts_port = 0, clients = 200, requests = 50, slow = 70, trickle_ms = 2000, think_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--api")
      api_port = std::stoi(v);
    else if (a == "--accounts")
      accounts_port = std::stoi(v);
    else if (a == "--project")
      project = v;
    else if (a == "--email")
      email = v;
    else if (a == "--password")
      password = v;
    else if (a == "--clients")
      clients = std::stoi(v);
    else if (a == "--requests")
      requests = std::stoi(v);
    else if (a == "--slow")
      slow = std::stoi(v);
    else if (a == "--trickle-ms")
      trickle_ms = std::stoi(v);
    else if (a == "--slow-from")
      slow_from = v;
    else if (a == "--think-ms")
      think_ms = std::stoi(v);
  }
  auto signed_in = velmora::bench::sign_in(accounts_port, project, email, password);
  if (!signed_in) {
    std::cerr << "sign-in failed\n";
    return 1;
  }
  const std::string user_id = signed_in->user_id;
  const std::string jwt = signed_in->jwt;

  // The slow sockets: each sends the next byte of an endless header every trickle_ms.
  std::atomic<bool> done{false};
  // Counts connections found closed, not the first openings or repeated attempts after a failed
  // connect.
  std::atomic<int> reopened{0};
  std::thread slow_thread([&] {
    // The last header has no line end, so the request stays incomplete however many bytes follow.
    const std::string request = "GET /api/settings?userId=" + user_id + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<int> fds(static_cast<size_t>(slow), -1);
    // The position in the request is kept per socket, since a reopened one starts again from the
    // first byte.
    std::vector<size_t> sent(fds.size(), 0);
    auto next = Clock::now();
    while (!done.load()) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] >= 0) {
          pollfd p{fds[i], POLLIN, 0};
          char buf[512];
          // The zero timeout keeps one quiet socket from holding up the others. A result of 0 or
          // less after poll reports something means the connection ended; bytes the server sent
          // are read and dropped, and the socket stays.
          if (::poll(&p, 1, 0) > 0 && ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) <= 0) {
            ::close(fds[i]);
            fds[i] = -1;
            ++reopened;
          }
        }
        // Serves the first opening as well as reopening; a failed connect leaves -1 and is tried
        // again on the next pass.
        if (fds[i] < 0) {
          fds[i] = open_slow(api_port, slow_from);
          sent[i] = 0;
        }
      }
      if (Clock::now() >= next) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (fds[i] < 0) continue;
          // Once the prepared text is used up, the header value goes on as an endless run of x.
          char c = sent[i] < request.size() ? request[sent[i]] : 'x';
          // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
          // SIGPIPE, which would end the process. The position moves only when the byte was
          // accepted.
          if (::send(fds[i], &c, 1, MSG_NOSIGNAL) == 1) ++sent[i];
        }
        next = Clock::now() + std::chrono::milliseconds(trickle_ms);
      }
      // Closed sockets are noticed about every 20 ms, well before the next byte is due at the
      // default 2000 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  // Let every slow socket send its first bytes before the load starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::mutex mutex;
  std::vector<double> latencies, firsts;
  std::atomic<int> failures{0};
  const std::string path = "/api/settings?userId=" + user_id;
  auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      httplib::Client api("127.0.0.1", api_port);
      api.set_keep_alive(true);
      // Long timeouts let a client that is kept waiting show up as a high latency rather than as a
      // failure.
      api.set_connection_timeout(120, 0);
      api.set_read_timeout(120, 0);
      httplib::Headers auth{{"X-Appwrite-JWT", jwt}};
      std::vector<double> mine;
      // Negative until the first successful answer.
      double first = -1;
      auto begin = Clock::now();
      for (int r = 0; r < requests; ++r) {
        auto t = Clock::now();
        auto res = api.Get(path, auth);
        // Failures add no latency sample and skip the pause, so the next request follows at once.
        if (!res || res->status != 200) {
          ++failures;
          continue;
        }
        mine.push_back(ms_since(t));
        if (first < 0) first = ms_since(begin);
        if (think_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(think_ms));
      }
      std::lock_guard<std::mutex> lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
      // Each client adds exactly one value; one that never got a good answer adds the length of
      // its whole run, so it still counts as a long wait.
      firsts.push_back(first < 0 ? ms_since(begin) : first);
    });
  }
  for (auto& t : threads) t.join();
  double total_s = ms_since(started) / 1000.0;
  // Set only after the load clients have finished, so the slow sockets press on the server
  // throughout the measurement. The join must follow before the variables that thread captured go
  // away.
  done = true;
  slow_thread.join();

  // The requests member holds successes only; with the defaults it and failures add up to 200 * 50
  // = 10000.
  json out = {{"clients", clients},
              {"requests", latencies.size()},
              {"failures", failures.load()},
              {"slow_sockets", slow},
              {"slow_reopened", reopened.load()},
              {"p50_ms", percentile(latencies, 0.50)},
              {"p99_ms", percentile(latencies, 0.99)},
              {"max_ms", percentile(latencies, 1.0)},
              {"first_answer_p50_ms", percentile(firsts, 0.50)},
              {"first_answer_max_ms", percentile(firsts, 1.0)},
              {"first_answer_over_1s", std::count_if(firsts.begin(), firsts.end(), [](double v) { return v > 1000; })},
              {"throughput_rps", static_cast<double>(latencies.size()) / total_s}};
  std::cout << out.dump() << std::endl;
  return 0;
}
