/*
 * Collects request metrics as they happen and joins them with values read at scrape time. An
 * observer tags a request when it starts, records count and latency when it is answered, and uses
 * the tag to lower the right gauge when it finishes. Paths are reduced to route shapes before they
 * become labels, which bounds the number of series. One mutex guards the set of known routes and
 * the sources; the in-progress gauges are atomics.
 */
#include "ops/metrics.h"

#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "notifications/delivery.h"

namespace velmora::ops {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Upper bounds in seconds, in ascending order as the histogram requires; a request of 30 ms is
// first counted under 0.05.
const prometheus::Histogram::BucketBoundaries kRequestBuckets = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                                 0.25,  0.5,   1,    2.5,   5,    10};

// Decides whether a path segment may appear in a label as it is. "v12" passes as a version, while
// "v1234" is too long for one and fails the second test for its digits. The casts matter because
// the ctype functions are undefined for negative char values.
bool plain_word(const std::string& s) {
  // An API version: v1, v2, …
  if (s.size() >= 2 && s.size() <= 4 && s[0] == 'v' &&
      std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return true;
  if (s.empty() || s.size() > 40) return false;
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

// Builds a family with one unlabelled sample, in the form the registry's Collect returns, so
// render can append it to the same list.
MetricFamily gauge(const std::string& name, const std::string& help, double value) {
  ClientMetric m;
  m.gauge.value = value;
  return {name, help, MetricType::Gauge, {m}};
}

MetricFamily counter(const std::string& name, const std::string& help, double value) {
  ClientMetric m;
  m.counter.value = value;
  return {name, help, MetricType::Counter, {m}};
}

}  // namespace

// Each round takes the segment after the slash at i, so "/api/items/42/rows" becomes
// "/api/items/:id/rows". Empty segments are kept, which leaves "/api/" distinct from "/api".
std::string route_shape(const std::string& path) {
  std::string shape;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i + 1);
    std::string segment = path.substr(i + 1, next == std::string::npos ? std::string::npos : next - i - 1);
    shape += '/';
    shape += plain_word(segment) || segment.empty() ? segment : ":id";
    if (next == std::string::npos) break;
    i = next;
  }
  return shape.empty() ? "/" : shape;
}

Activity activity_of(const std::string& method, const std::string& path) {
  if (method != "POST") return Activity::kNone;
  if (path == "/api/integrations/sync" || path == "/api/integrations/sync-knowledge") return Activity::kSync;
  // Rows of an imported file arrive as documents of the integration-data collection; knowledge
  // files through the knowledge endpoint.
  static const std::string kRows = "/collections/integration_data/documents";
  // The strict size test asks for something before the suffix, so the bare suffix is no import.
  if (path.size() > kRows.size() && path.compare(path.size() - kRows.size(), kRows.size(), kRows) == 0)
    return Activity::kImport;
  if (path == "/api/agent/knowledge") return Activity::kImport;
  return Activity::kNone;
}

// Holds a reference to the Metrics that made it, which must therefore outlive every listener using
// the observer.
class Metrics::Observer : public http::RequestObserver {
 public:
  Observer(Metrics& metrics, std::string listener) : metrics_(metrics), listener_(std::move(listener)) {}

  // The returned tag is the activity itself; finished must get it back once, or the gauge drifts.
  int started(const httplib::Request& req) override {
    Activity a = activity_of(req.method, req.path);
    if (a == Activity::kImport) ++metrics_.imports_;
    if (a == Activity::kSync) ++metrics_.syncs_;
    return static_cast<int>(a);
  }

  void answered(const httplib::Request& req, const httplib::Response& res, std::chrono::nanoseconds took) override {
    std::string route = metrics_.route_label(req.path);
    std::string method = req.method.empty() ? "unknown" : req.method;
    metrics_.requests_
        .Add({{"listener", listener_}, {"method", method}, {"route", route}, {"status", std::to_string(res.status)}})
        .Increment();
    // The histogram leaves out the status, which keeps its series fewer. Add returns the existing
    // series when the labels are already known.
    metrics_.durations_.Add({{"listener", listener_}, {"method", method}, {"route", route}}, kRequestBuckets)
        .Observe(std::chrono::duration<double>(took).count());
  }

  void finished(int tag) override {
    if (tag == static_cast<int>(Activity::kImport)) --metrics_.imports_;
    if (tag == static_cast<int>(Activity::kSync)) --metrics_.syncs_;
  }

 private:
  Metrics& metrics_;
  std::string listener_;
};

// The registry has to exist before the two families register in it; members are initialised in the
// order the class declares them, so keep registry_ first there.
Metrics::Metrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      requests_(prometheus::BuildCounter()
                    .Name("velmora_http_requests_total")
                    .Help("HTTP requests answered, by listener, method, route and status")
                    .Register(*registry_)),
      durations_(prometheus::BuildHistogram()
                     .Name("velmora_http_request_duration_seconds")
                     .Help("Time from a request's headers to its answer's status line, by listener, method and route")
                     .Register(*registry_)) {}

std::shared_ptr<http::RequestObserver> Metrics::observer_for(const std::string& listener) {
  return std::make_shared<Observer>(*this, listener);
}

void Metrics::set_sources(Sources sources) {
  std::lock_guard<std::mutex> lock(mutex_);
  sources_ = std::move(sources);
}

std::string Metrics::route_label(const std::string& path) {
  std::string shape = route_shape(path);
  std::lock_guard<std::mutex> lock(mutex_);
  // Looked up before the limit is tested, so once 200 shapes are held those keep their own label
  // and only new ones become "other".
  if (routes_.count(shape)) return shape;
  if (routes_.size() >= kMaxRoutes) return "other";
  routes_.insert(shape);
  return shape;
}

std::string Metrics::render() {
  std::vector<MetricFamily> families = registry_->Collect();
  Sources sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that open_streams runs without the mutex, and a slow callback does not hold up
    // requests waiting in route_label.
    sources = sources_;
  }
  families.push_back(gauge("velmora_event_streams_open", "Event streams being written now",
                           sources.open_streams ? static_cast<double>(sources.open_streams()) : 0));
  families.push_back(gauge("velmora_imports_in_progress",
                           "Import requests being served (imported rows, knowledge files)",
                           static_cast<double>(imports_.load())));
  families.push_back(
      gauge("velmora_syncs_in_progress", "Integration sync requests being served", static_cast<double>(syncs_.load())));
  notifications::SendCounts sent = notifications::send_counts();
  families.push_back(counter("velmora_notification_deliveries_sent_total", "Notifications sent (e-mail, Telegram)",
                             static_cast<double>(sent.sent)));
  families.push_back(counter("velmora_notification_deliveries_failed_total",
                             "Notifications that failed to send (each is tried again later)",
                             static_cast<double>(sent.failed)));
  if (sources.statements) {
    const db::StatementTimes& t = *sources.statements;
    ClientMetric m;
    uint64_t cumulative = 0;
    // The array has one slot more than there are bounds, for statements slower than the last.
    // Prometheus buckets are cumulative: slots holding 3, 2 and 1 are written as 3, 5 and 6.
    for (size_t i = 0; i <= db::kStatementBucketCount; ++i) {
      cumulative += t.buckets[i].load(std::memory_order_relaxed);
      double bound = i < db::kStatementBucketCount ? db::kStatementBuckets[i] : std::numeric_limits<double>::infinity();
      m.histogram.bucket.push_back({cumulative, bound});
    }
    // The count is the +Inf bucket, so the two always agree within one scrape.
    m.histogram.sample_count = cumulative;
    m.histogram.sample_sum = static_cast<double>(t.nanoseconds.load(std::memory_order_relaxed)) / 1e9;
    families.push_back({"velmora_database_statement_seconds",
                        "Time SQL statements took to run, first row to done",
                        MetricType::Histogram,
                        {m}});
  }
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace velmora::ops
