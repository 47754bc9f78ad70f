/*
 * Opens the data directory and its database, then hands out a context whose token secret is
 * already filled in, so callers never see it without one.
 */
#include "app/server_context.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "repo/secrets_repo.h"

namespace velmora {

// The limiters read the member `config`, not the parameter `cfg`, which has been moved from by
// then. This relies on `config` being declared before them in the struct, since members are
// initialised in declaration order.
ServerContext::ServerContext(ServerConfig cfg, std::unique_ptr<db::Database> database, Clock clk)
    : config(std::move(cfg)),
      db(std::move(database)),
      clock(std::move(clk)),
      email_failures(config.login_failures_per_email, config.login_failure_window_ms),
      address_failures(config.login_failures_per_address, config.login_failure_window_ms) {}

std::unique_ptr<ServerContext> open_context(const ServerConfig& config, Clock clock) {
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) throw std::runtime_error("cannot create data directory " + config.data_dir + ": " + ec.message());
  ::chmod(config.data_dir.c_str(), 0700);
  auto database = std::make_unique<db::Database>(config.database_path());
  ::chmod(config.database_path().c_str(), 0600);
  auto ctx = std::make_unique<ServerContext>(config, std::move(database), std::move(clock));
  ctx->jwt_secret = repo::ensure_secret(*ctx->db, "jwt_hs256", 32);
  return ctx;
}

}  // namespace velmora
