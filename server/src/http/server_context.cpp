/*
 * Builds the members in the order the class declares them, which the initialisers depend on:
 * config before the values read from it, the database and clock before the store, and the store
 * before the authenticator.
 */
#include "http/server_context.h"

namespace velmora {

// cfg is moved into config first, so later initialisers must read config and not the moved-from
// cfg.
ServerContext::ServerContext(ServerConfig cfg, std::unique_ptr<db::Database> database, Clock clk,
                             crypto::Sealer secrets_sealer, std::string jwt_secret)
    : config(std::move(cfg)),
      db(std::move(database)),
      clock(std::move(clk)),
      store{*db, clock},
      sealer(std::move(secrets_sealer)),
      auth(store,
           auth::AuthSettings{config.project_id, std::move(jwt_secret), config.jwt_ttl_ms, config.session_ttl_ms}),
      email_failures(config.login_failures_per_email, config.login_failure_window_ms),
      account_failures(0, config.login_failure_window_ms),
      address_failures(config.login_failures_per_address, config.login_failure_window_ms),
      registration_failures(config.login_failures_per_address, config.login_failure_window_ms),
      document_creates(config.document_creates_per_window, config.document_create_window_ms),
      jobs(std::make_unique<util::JobRunner>(
          util::JobLimits{config.job_threads, config.job_queue, config.jobs_per_workspace})) {}

}  // namespace velmora
