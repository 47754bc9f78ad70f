// The log service: every level from trace up, to standard output and to a file in the per-user
// log directory that is rotated once it would pass 40000 bytes. Installed once at start, before
// any other service; spdlog's default logger is thread-safe afterwards.
#pragma once

#include <filesystem>

#include "result.h"

namespace velmora {

inline constexpr std::size_t kLogFileLimit = 40000;

Status install_log_service(const std::filesystem::path& log_dir);

}  // namespace velmora
