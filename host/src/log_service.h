// The log service: every level from trace up, to standard output and to a file in the per-user
// log directory that is rotated once it would pass 40000 bytes. A line's message is cut at
// kLogLineLimit bytes, so text from outside (a command name, an address) cannot flood the log.
// Installed once at start, before any other service; spdlog's default logger is thread-safe
// afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/result.h"

namespace velmora {

inline constexpr std::size_t kLogFileLimit = 40000;
inline constexpr std::size_t kLogLineLimit = 1000;

// `message` cut to at most `limit` bytes on a UTF-8 character boundary, with a note of how much
// was cut; unchanged when it fits.
std::string cap_log_message(std::string_view message, std::size_t limit = kLogLineLimit);

Status install_log_service(const std::filesystem::path& log_dir);

}  // namespace velmora
