#include "app/server.h"

#include <sys/socket.h>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "accounts/accounts_routes.h"
#include "accounts/invitations_routes.h"
#include "conversations/chat_routes.h"
#include "data/whole_file_routes.h"
#include "decisions/decisions_routes.h"
#include "http/http_util.h"
#include "insights/insights_routes.h"
#include "integrations/integrations_routes.h"
#include "knowledge/knowledge_routes.h"
#include "notifications/notifications_routes.h"
#include "onboarding/onboarding_routes.h"
#include "ops/health_routes.h"
#include "ops/metrics.h"
#include "portal/portal_routes.h"
#include "reports/reports_routes.h"
#include "settings/settings_routes.h"
#include "usage/usage_routes.h"

namespace velmora {
namespace {

// cpp-httplib listens with a backlog of 5: a burst of new clients overflows it, and the dropped
// connection attempts are retried by the clients' kernels only after a second.
constexpr int kListenBacklog = 512;

Result<int> bind_listener(httplib::Server& server, const std::string& host, int port, const char* what) {
  // Headers and body leave in separate writes; without this, Nagle and delayed ACKs add 40 ms.
  // Set before binding: accepted sockets inherit it from the listening socket.
  server.set_tcp_nodelay(true);
  // The options hook sees the listening socket before it is bound; keep its handle so the backlog
  // can be raised once cpp-httplib has called listen(). Linux takes a second listen() as an update.
  auto listener = std::make_shared<socket_t>(INVALID_SOCKET);
  server.set_socket_options([listener](socket_t sock) {
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (*listener == INVALID_SOCKET) *listener = sock;
  });
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(host);
    if (bound <= 0) return Error{std::string("cannot bind the ") + what + " port on " + host};
  } else if (!server.bind_to_port(host, port)) {
    return Error{std::string("cannot bind the ") + what + " port " + std::to_string(port) + " on " + host};
  }
  if (*listener != INVALID_SOCKET) ::listen(*listener, kListenBacklog);
  return bound;
}

}  // namespace

VelmoraServer::VelmoraServer(std::unique_ptr<ServerContext> ctx) : ctx_(std::move(ctx)) {}

VelmoraServer::~VelmoraServer() { stop(); }

Result<BoundPorts> VelmoraServer::start() {
  const ServerConfig& cfg = ctx_->config;
  set_starting_plan(cfg.starting_plan);
  ctx_->db->start_background_checkpoints(std::chrono::milliseconds(500));
  ctx_->db->prewarm(static_cast<size_t>(cfg.api_threads));
  BoundPorts ports;
  auto api = bind_listener(api_, cfg.bind, cfg.api_port, "api");
  if (!api) return Error{api.error()};
  auto accounts = bind_listener(accounts_, cfg.bind, cfg.accounts_port, "accounts");
  if (!accounts) return Error{accounts.error()};
  auto portal = bind_listener(portal_, cfg.bind, cfg.portal_port, "portal");
  if (!portal) return Error{portal.error()};
  ports.api = *api;
  ports.accounts = *accounts;
  ports.portal = *portal;
  bool serve_web = !cfg.web_root.empty();
  if (serve_web && !std::filesystem::is_regular_file(std::filesystem::path(cfg.web_root) / "index.html"))
    return Error{"--web-root " + cfg.web_root + " holds no index.html (build the page first)"};
  if (serve_web) {
    auto web = bind_listener(web_, cfg.bind, cfg.web_port.value_or(0), "web");
    if (!web) return Error{web.error()};
    ports.web = *web;
  }

  http::CorsPolicy cors;
  cors.origins.push_back("velmora://localhost");
  if (ports.web) {
    cors.origins.push_back("http://127.0.0.1:" + std::to_string(*ports.web));
    cors.origins.push_back("http://localhost:" + std::to_string(*ports.web));
  }
  for (const std::string& o : cfg.allowed_origins) cors.origins.push_back(o);

  // Connections get a worker only with a complete request; see http/guarded_server.h.
  http::ConnectionLimits busy;
  busy.workers = static_cast<size_t>(cfg.api_threads);
  http::ConnectionLimits quiet = busy;
  quiet.workers = 8;
  busy.drain_timeout = quiet.drain_timeout = std::chrono::milliseconds(cfg.stop_grace_ms);
  api_.set_limits(busy);
  accounts_.set_limits(busy);
  portal_.set_limits(quiet);
  web_.set_limits(quiet);
  if (cfg.metrics_port) {
    auto metrics_port = start_metrics(ports);
    if (!metrics_port) return Error{metrics_port.error()};
  }

  http::install_common(api_, cors, http::Dialect::kService, cfg.api_body_limit);
  http::install_common(accounts_, cors, http::Dialect::kAccounts, cfg.accounts_body_limit);
  http::install_common(portal_, cors, http::Dialect::kService, cfg.accounts_body_limit);

  // One line per room. /api rooms register on api_, the accounts backend on accounts_.
  routes::register_health_routes(api_, *ctx_);
  routes::register_settings_routes(api_, *ctx_);
  routes::register_onboarding_routes(api_, *ctx_);
  routes::register_usage_routes(api_, *ctx_);
  routes::register_insights_routes(api_, *ctx_);
  routes::register_reports_routes(api_, *ctx_);
  routes::register_notifications_routes(api_, *ctx_);
  routes::register_chat_routes(api_, *ctx_);
  routes::register_knowledge_routes(api_, *ctx_);
  routes::register_decisions_routes(api_, *ctx_);
  routes::register_integrations_routes(api_, *ctx_);
  routes::register_whole_file_routes(api_, *ctx_);
  routes::register_accounts_routes(accounts_, *ctx_);
  routes::register_invitations_routes(api_, *ctx_);
  routes::register_portal_routes(portal_, *ctx_);
  if (serve_web) {
    http::install_common(web_, cors, http::Dialect::kService, cfg.accounts_body_limit);
    routes::register_web_routes(web_, *ctx_);
  }

  threads_.emplace_back([this] { api_.listen_after_bind(); });
  threads_.emplace_back([this] { accounts_.listen_after_bind(); });
  threads_.emplace_back([this] { portal_.listen_after_bind(); });
  if (serve_web) threads_.emplace_back([this] { web_.listen_after_bind(); });
  // stop() only reaches a server whose accept loop has begun; wait for every loop so a stop
  // signal arriving right after the listening line is never lost.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!api_.is_running() || !accounts_.is_running() || !portal_.is_running() || (serve_web && !web_.is_running()) ||
         (metrics_ && !metrics_server_.is_running())) {
    if (std::chrono::steady_clock::now() > deadline) return Error{"a listener did not start"};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ports;
}

// The metrics listener and the observers that count every listener's requests. Separate from
// the API so that it can stay on loopback while the API faces the network.
Result<int> VelmoraServer::start_metrics(BoundPorts& ports) {
  const ServerConfig& cfg = ctx_->config;
  metrics_ = std::make_unique<ops::Metrics>();
  metrics_->set_sources(
      {[this] { return api_.open_long_lived() + web_.open_long_lived(); }, &ctx_->db->statement_times()});
  api_.set_observer(metrics_->observer_for("api"));
  accounts_.set_observer(metrics_->observer_for("accounts"));
  portal_.set_observer(metrics_->observer_for("portal"));
  web_.set_observer(metrics_->observer_for("web"));
  http::ConnectionLimits limits;
  limits.workers = 2;
  metrics_server_.set_limits(limits);
  metrics_server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(metrics_->render(), "text/plain; version=0.0.4; charset=utf-8");
  });
  auto bound = bind_listener(metrics_server_, cfg.metrics_bind, *cfg.metrics_port, "metrics");
  if (!bound) return bound;
  ports.metrics = *bound;
  threads_.emplace_back([this] { metrics_server_.listen_after_bind(); });
  return *bound;
}

void VelmoraServer::stop() {
  // Long outbound work ends now rather than at its deadline, so no worker waits on it.
  ctx_->jobs->cancel();
  api_.stop();
  accounts_.stop();
  portal_.stop();
  web_.stop();
  metrics_server_.stop();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

std::string listening_line(const BoundPorts& ports) {
  nlohmann::ordered_json j = {{"event", "listening"},
                              {"api", ports.api},
                              {"accounts", ports.accounts},
                              {"portal", ports.portal},
                              {"web", nullptr}};
  if (ports.web) j["web"] = *ports.web;
  if (ports.metrics) j["metrics"] = *ports.metrics;
  return j.dump();
}

}  // namespace velmora
