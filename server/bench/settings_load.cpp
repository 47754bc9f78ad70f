// Load generator for the settings endpoints: signs in once, then runs N keep-alive clients that
// alternate GET and POST /api/settings, and prints latency percentiles per method as JSON.
// Usage: velmora-settings-bench --api PORT --accounts PORT --project ID --email E --password P
//        [--clients 50] [--requests 400]
#include <httplib.h>

#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  std::string project, email, password;
  int api_port = 0, accounts_port = 0, clients = 50, requests = 400;
  // Flags are read in pairs: an unknown flag is skipped with its value, and a last flag without a
  // value is ignored.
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
  }
  auto signed_in = velmora::bench::sign_in(accounts_port, project, email, password);
  if (!signed_in) {
    std::cerr << "sign-in failed\n";
    return 1;
  }
  const std::string user_id = signed_in->user_id;
  const std::string jwt = signed_in->jwt;

  std::mutex mutex;
  std::vector<double> gets, posts;
  int failures = 0;
  std::vector<std::thread> threads;
  // Taken before the threads start, so throughput includes starting them and connecting.
  auto started = Clock::now();
  for (int c = 0; c < clients; ++c) {
    // The client number is copied because the loop goes on changing it; the rest is shared by
    // reference, which holds because main joins every thread before those locals go away.
    threads.emplace_back([&, c] {
      httplib::Client api("127.0.0.1", api_port);
      api.set_keep_alive(true);
      api.set_tcp_nodelay(true);
      httplib::Headers auth{{"X-Appwrite-JWT", jwt}};
      // One key per client, so clients never overwrite each other's setting.
      std::string key = "bench_" + std::to_string(c);
      // Samples stay local to the thread, so no client waits for the lock between its timed
      // requests.
      std::vector<double> my_gets, my_posts;
      int my_failures = 0;
      for (int r = 0; r < requests; ++r) {
        auto t0 = Clock::now();
        // Even rounds read and odd ones write: 400 requests make 200 of each, starting with a
        // read.
        bool is_get = r % 2 == 0;
        // Built inside the timed span, and for reads too, so both methods carry the same small
        // cost.
        json body = {{"userId", user_id}, {"settingKey", key}, {"settingValue", {{"n", r}, {"client", c}}}};
        httplib::Result res = is_get
                                  ? api.Get("/api/settings?userId=" + user_id + "&settingKey=" + key + "&limit=1", auth)
                                  : api.Post("/api/settings", auth, body.dump(), "application/json");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // A failed request is counted here, but its time still enters the percentiles below.
        if (!res || res->status != 200) ++my_failures;
        (is_get ? my_gets : my_posts).push_back(ms);
      }
      std::lock_guard<std::mutex> lock(mutex);
      gets.insert(gets.end(), my_gets.begin(), my_gets.end());
      posts.insert(posts.end(), my_posts.begin(), my_posts.end());
      failures += my_failures;
    });
  }
  // The merged vectors and the failure count are read without the lock from here on, which needs
  // every client to have finished.
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  json out = {{"clients", clients},
              {"requests", gets.size() + posts.size()},
              {"failures", failures},
              {"throughput_rps", static_cast<double>(gets.size() + posts.size()) / seconds},
              {"get_p50_ms", percentile(gets, 0.50)},
              {"get_p99_ms", percentile(gets, 0.99)},
              {"post_p50_ms", percentile(posts, 0.50)},
              {"post_p99_ms", percentile(posts, 0.99)}};
  std::cout << out.dump() << std::endl;
  // A single failed request makes the exit status 1, after the JSON has been printed.
  return failures == 0 ? 0 : 1;
}
