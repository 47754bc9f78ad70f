// What every route handler needs: configuration, the database, the clock, the token secret and
// the sign-in limiters. One instance per running server, created before the listeners start and
// destroyed after they stop; shared by all request threads (every member is thread-safe or
// read-only after start).
#pragma once

#include <memory>
#include <string>

#include "app/config.h"
#include "auth/rate_limiter.h"
#include "db/database.h"
#include "util/time_util.h"

namespace velmora {

struct ServerContext {
  ServerContext(ServerConfig cfg, std::unique_ptr<db::Database> database, Clock clk);

  ServerConfig config;
  std::unique_ptr<db::Database> db;
  Clock clock;
  std::string jwt_secret;  // raw bytes; generated once per data directory
  auth::RateLimiter email_failures;
  auth::RateLimiter address_failures;

  int64_t now() const { return clock(); }
};

// Opens the data directory (created 0700 when missing) and its database, ready for routes or
// admin commands. Throws on failure: only called while starting up.
std::unique_ptr<ServerContext> open_context(const ServerConfig& config, Clock clock = system_now_ms);

}  // namespace velmora
