#include "app/context.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "auth/secrets_repo.h"
#include "util/sealed_secret.h"

namespace velmora {

std::unique_ptr<ServerContext> open_context(const ServerConfig& config, Clock clock) {
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) throw std::runtime_error("cannot create data directory " + config.data_dir + ": " + ec.message());
  ::chmod(config.data_dir.c_str(), 0700);
  auto database = std::make_unique<db::Database>(config.database_path());
  ::chmod(config.database_path().c_str(), 0600);
  std::string sealing_key = crypto::load_or_create_key_file(config.data_dir + "/secret.key");
  std::string jwt_secret = repo::ensure_secret(*database, "jwt_hs256", 32, sealing_key);
  return std::make_unique<ServerContext>(config, std::move(database), std::move(clock), std::move(jwt_secret));
}

}  // namespace velmora
