// Building the server context from a configuration: the composition root's first step, shared
// by `serve` and the admin commands.
#pragma once

#include <memory>

#include "http/server_context.h"

namespace velmora {

// The key file of the one sealer, in the data directory.
inline constexpr const char* kSealingKeyFile = "secret.key";

// Opens the data directory (created 0700 when missing), its database and its key file
// `secret.key` (created 0600), builds the sealer on it and seals again what an older version
// sealed under `integrations.key`, ready for routes or admin commands. Throws on failure: only
// called while starting up.
std::unique_ptr<ServerContext> open_context(const ServerConfig& config, Clock clock = system_now_ms);

}  // namespace velmora
