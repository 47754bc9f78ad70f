// Load tool of bench/agent_stream.sh: N clients on their own keep-alive connections, each sending
// requests back to back. Measures, per request, the time from sending it to the first complete
// event of POST /api/ai/chat, and the same for the first body byte of an unauthenticated 404
// (the reference). Prints one line per phase: "<phase> <count> <p50 ms> <p99 ms>".
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  std::string jwt;
  std::string message = "What data do I have?";
  std::string mode = "agent";
  int clients = 50;
  int requests = 20;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// Time to the first complete event ("\n\n" seen), reading the stream to its end so the
// connection can carry the next request. Negative when the request failed.
double first_event_ms(httplib::Client& client, const Options& o) {
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/ai/chat";
  req.headers = {{"X-Appwrite-JWT", o.jwt}, {"Accept", "text/event-stream"}, {"Content-Type", "application/json"}};
  req.body = "{\"user_id\":\"\",\"message\":" + json_text(o.message) +
             ",\"context\":\"\",\"temporary\":false,\"conversationId\":null,\"workspaceId\":\"all\","
             "\"source\":\"velmora-agent\",\"mode\":" + json_text(o.mode) + "}";
  std::string seen;
  double first = -1;
  Clock::time_point start = Clock::now();
  req.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    if (first < 0) {
      seen.append(data, length);
      if (seen.find("\n\n") != std::string::npos) first = ms_between(start, Clock::now());
    }
    return true;
  };
  auto res = client.send(req);
  if (!res || res->status != 200) return -1;
  return first;
}

double not_found_ms(httplib::Client& client) {
  double first = -1;
  Clock::time_point start = Clock::now();
  auto res = client.Get("/api/bench/no-such-endpoint", [&](const char*, size_t) {
    if (first < 0) first = ms_between(start, Clock::now());
    return true;
  });
  if (!res || res->status != 404) return -1;
  return first;
}

template <typename Fn>
std::vector<double> run_phase(const Options& o, Fn measure, int& failures) {
  std::vector<double> all;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int c = 0; c < o.clients; ++c) {
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", o.port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      client.set_read_timeout(30, 0);
      measure(client);  // warm-up: the connection is made outside the measurement
      std::vector<double> mine;
      int failed = 0;
      for (int r = 0; r < o.requests; ++r) {
        double ms = measure(client);
        if (ms < 0) ++failed;
        else mine.push_back(ms);
      }
      std::lock_guard<std::mutex> lock(mutex);
      all.insert(all.end(), mine.begin(), mine.end());
      failures += failed;
    });
  }
  for (std::thread& t : threads) t.join();
  std::sort(all.begin(), all.end());
  return all;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return NAN;
  std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void report(const char* phase, const std::vector<double>& sorted, int failures) {
  std::printf("%s %zu %.3f %.3f %d\n", phase, sorted.size(), percentile(sorted, 0.50), percentile(sorted, 0.99),
              failures);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    std::string value = argv[i + 1];
    if (key == "--port") o.port = std::atoi(value.c_str());
    else if (key == "--jwt") o.jwt = value;
    else if (key == "--message") o.message = value;
    else if (key == "--mode") o.mode = value;
    else if (key == "--clients") o.clients = std::atoi(value.c_str());
    else if (key == "--requests") o.requests = std::atoi(value.c_str());
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.port <= 0 || o.jwt.empty()) {
    std::fprintf(stderr, "usage: load --port N --jwt TOKEN [--clients 50] [--requests 20] [--mode agent]\n");
    return 2;
  }
  int baseline_failures = 0;
  std::vector<double> baseline = run_phase(o, [](httplib::Client& c) { return not_found_ms(c); }, baseline_failures);
  int chat_failures = 0;
  std::vector<double> chat = run_phase(o, [&o](httplib::Client& c) { return first_event_ms(c, o); }, chat_failures);
  report("baseline", baseline, baseline_failures);
  report("first_event", chat, chat_failures);
  return baseline_failures + chat_failures == 0 ? 0 : 1;
}
