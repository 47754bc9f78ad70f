// One running velmora-server: the API, accounts, portal and (optionally) web listeners over one
// ServerContext. start() binds every port (0 picks a free one) and serves each on its own thread
// until stop(). Used by `serve` and by the in-process HTTP tests. Not copyable; start and stop
// from one thread.
#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/context.h"
#include "http/guarded_server.h"
#include "ops/metrics.h"
#include "velmora/result.h"

namespace velmora {

struct BoundPorts {
  int api = 0;
  int accounts = 0;
  int portal = 0;
  std::optional<int> web;
  std::optional<int> metrics;
};

class VelmoraServer {
 public:
  explicit VelmoraServer(std::unique_ptr<ServerContext> ctx);
  ~VelmoraServer();
  VelmoraServer(const VelmoraServer&) = delete;
  VelmoraServer& operator=(const VelmoraServer&) = delete;

  // Binds and starts serving; returns the ports or an error naming the port that failed.
  Result<BoundPorts> start();
  void stop();
  ServerContext& context() { return *ctx_; }

 private:
  Result<int> start_metrics(BoundPorts& ports);

  std::unique_ptr<ServerContext> ctx_;
  http::GuardedServer api_, accounts_, portal_, web_;
  std::unique_ptr<ops::Metrics> metrics_;  // with --metrics-port only
  http::GuardedServer metrics_server_;
  std::vector<std::thread> threads_;
};

// {"event":"listening","api":…,"accounts":…,"portal":…,"web":…|null[,"metrics":…]}
std::string listening_line(const BoundPorts& ports);

}  // namespace velmora
