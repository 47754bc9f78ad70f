#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>

#include "log_service.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(LogService, WritesEveryLevelAndRotatesBeforeTheLimit) {
  fs::path dir = fs::temp_directory_path() / ("velmora-logs-" + std::to_string(::getpid())) / "logs";
  fs::remove_all(dir.parent_path());
  ASSERT_TRUE(install_log_service(dir).ok());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(spdlog::default_logger()->level(), spdlog::level::trace);
  spdlog::trace("a trace line");
  for (int i = 0; i < 600; ++i) spdlog::info("line {} {}", i, std::string(80, 'x'));
  spdlog::default_logger()->flush();

  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_LE(fs::file_size(entry.path()), kLogFileLimit) << entry.path();
  }
  EXPECT_GE(files, 2u);  // rotated at least once
  spdlog::set_default_logger(spdlog::stdout_logger_mt("after-log-test"));
  fs::remove_all(dir.parent_path());
}

TEST(LogService, UncreatableDirectoryIsAnError) { EXPECT_FALSE(install_log_service("/proc/velmora/logs").ok()); }

}  // namespace
}  // namespace velmora
