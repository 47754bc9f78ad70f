// The admin commands `backup --to FILE [--include-keys]` and `restore --from FILE`.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"

namespace velmora::admin {

// The result of `command` when it is one of these two, else nothing. Throws on failure.
std::optional<nlohmann::json> run_backup_command(const ServerConfig& cfg, const std::string& command,
                                                 const std::vector<std::string>& args, size_t from);

}  // namespace velmora::admin
