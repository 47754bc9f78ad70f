// What every route handler borrows: configuration, the store (database and clock) that
// repositories take, the sealer of secrets at rest, the authenticator and the sign-in limiters. One instance per running
// server, built by the composition root (app/context.h) before the listeners start and destroyed
// after they stop; shared by all request threads (every member is thread-safe or read-only after
// start). Never copied or moved: the authenticator points at the store beside it.
#pragma once

#include <memory>
#include <string>

#include "auth/auth.h"
#include "auth/rate_limiter.h"
#include "config/config.h"
#include "db/database.h"
#include "db/store.h"
#include "util/job_runner.h"
#include "util/sealer.h"
#include "util/time_util.h"

namespace velmora {

struct ServerContext {
  ServerContext(ServerConfig cfg, std::unique_ptr<db::Database> database, Clock clk, crypto::Sealer sealer,
                std::string jwt_secret);
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  ServerConfig config;
  std::unique_ptr<db::Database> db;
  Clock clock;
  db::Store store;
  // Seals every secret kept at rest (the data directory's secret.key); handed to the rooms that
  // store credentials.
  crypto::Sealer sealer;
  auth::Authenticator auth;
  // Failed sign-ins per account and client address (the lock-out: an attacker elsewhere cannot
  // lock the owner out), and per account over every address (a growing delay, never a lock-out).
  auth::RateLimiter email_failures;
  auth::RateLimiter account_failures;
  auth::RateLimiter address_failures;
  auth::RateLimiter registration_failures;  // per address, with the sign-in's per-address limits
  auth::RateLimiter document_creates;       // per user id
  // Long outbound work off the request workers. Last, so it stops (joining its threads) before
  // anything its jobs borrow is destroyed.
  std::unique_ptr<util::JobRunner> jobs;

  int64_t now() const { return clock(); }
};

}  // namespace velmora
