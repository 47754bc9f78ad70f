/*
 * Builds a ServerContext from a configuration in a fixed order: data directory, database, sealer,
 * credentials sealed again, token secret. Later steps use what earlier ones opened, and the
 * context is made last, taking over the database and the sealer. The step for older credentials
 * runs on every start and ends early once their key file has been set aside.
 */
#include "app/context.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "auth/secrets_repo.h"
#include "integrations/secret_box.h"
#include "settings/settings_repo.h"

namespace velmora {
namespace {

// Integration credentials of older versions were sealed under a key file of their own; they are
// sealed again by the one sealer, and that key file is set aside, kept in case a backup made
// before still needs it.
void reseal_older_credentials(const db::Store& store, const crypto::Sealer& sealer, const std::string& data_dir) {
  std::filesystem::path older_path = std::filesystem::path(data_dir) / integrations::kOlderKeyFile;
  std::ifstream file(older_path, std::ios::binary);
  // A failed open does not tell a missing file from an unreadable one. Missing means nothing is
  // left to do; present but unreadable stops the start, before the stored credentials are touched.
  if (!file) {
    std::error_code ec;
    if (!std::filesystem::exists(older_path, ec)) return;  // none, or another process set it aside first
    throw std::runtime_error("cannot read " + older_path.string());
  }
  std::string key((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto older = crypto::Sealer::with_key(key);
  if (!older) throw std::runtime_error("integration credentials: " + older_path.string() + " does not hold a key");
  // Rewrite first, rename after: if the rewrite throws, the key file keeps its name and the next
  // start finds it again.
  int64_t changed = settings::rewrite_settings(store, integrations::kIntegrationsKey, [&](const nlohmann::json& value) {
    return integrations::resealed_setting(*older, sealer, value);
  });
  std::filesystem::path retired = older_path.string() + ".retired";
  std::error_code ec;
  std::filesystem::rename(older_path, retired, ec);
  // A source that has vanished by now was renamed by another process, which is the wanted result,
  // so it is no error.
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw std::runtime_error("cannot set aside " + older_path.string() + ": " + ec.message());
  std::fprintf(stderr, "velmora-server: sealed %lld stored integration lists again under secret.key; %s kept\n",
               static_cast<long long>(changed), retired.c_str());
}

}  // namespace

std::unique_ptr<ServerContext> open_context(const ServerConfig& config, Clock clock) {
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  if (ec) throw std::runtime_error("cannot create data directory " + config.data_dir + ": " + ec.message());
  ::chmod(config.data_dir.c_str(), 0700);
  auto database = std::make_unique<db::Database>(config.database_path());
  ::chmod(config.database_path().c_str(), 0600);
  auto sealer = crypto::Sealer::open_key_file(config.data_dir + "/" + kSealingKeyFile);
  if (!sealer) throw std::runtime_error(sealer.error());
  // Must come before the return below, which moves the clock, the database and the sealer into the
  // context.
  reseal_older_credentials(db::Store{*database, clock}, *sealer, config.data_dir);
  std::string jwt_secret = auth::ensure_secret(*database, "jwt_hs256", 32, *sealer);
  return std::make_unique<ServerContext>(config, std::move(database), std::move(clock), std::move(*sealer),
                                         std::move(jwt_secret));
}

}  // namespace velmora
