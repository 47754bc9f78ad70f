// The server's Prometheus metrics: requests by listener, route and status with their latency,
// open event streams, statement times of the database, imports and syncs in progress, and
// notification deliveries sent and failed. Requests are counted by one RequestObserver per
// listener; the rest is read when the metrics are scraped. Any thread.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "db/database.h"
#include "http/guarded_server.h"

namespace velmora::ops {

// The route label of a request: the path with every segment that is not a plain word (letters,
// '-', '_', '.', at most 40) nor an API version (v1) written ":id". At most kMaxRoutes distinct routes are kept; later
// ones are counted as "other", so odd paths cannot grow the metrics without bound.
inline constexpr size_t kMaxRoutes = 200;
std::string route_shape(const std::string& path);

// What a request does for the in-progress gauges.
enum class Activity { kNone, kImport, kSync };
Activity activity_of(const std::string& method, const std::string& path);

class Metrics {
 public:
  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The observer to give the listener called `listener` ("api", "accounts", …).
  std::shared_ptr<http::RequestObserver> observer_for(const std::string& listener);

  // Read at every scrape.
  struct Sources {
    std::function<size_t()> open_streams;
    db::StatementTimes* statements = nullptr;
  };
  void set_sources(Sources sources);

  // Everything in the Prometheus text format (version 0.0.4).
  std::string render();

 private:
  class Observer;
  std::string route_label(const std::string& path);

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& durations_;
  std::atomic<int64_t> imports_{0};
  std::atomic<int64_t> syncs_{0};
  std::mutex mutex_;
  std::set<std::string> routes_;
  Sources sources_;
};

}  // namespace velmora::ops
