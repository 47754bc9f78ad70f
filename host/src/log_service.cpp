#include "log_service.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace velmora {

Status install_log_service(const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) return fail("cannot create the log directory " + log_dir.string() + ": " + ec.message());
  try {
    auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / "velmora-agent.log").string(),
                                                                       kLogFileLimit, 3);
    auto logger = std::make_shared<spdlog::logger>("velmora", spdlog::sinks_init_list{console, file});
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  } catch (const spdlog::spdlog_ex& e) {
    return fail(std::string("cannot open the log file: ") + e.what());
  }
  return ok_status();
}

}  // namespace velmora
