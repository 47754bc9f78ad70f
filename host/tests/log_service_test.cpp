#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST(LogService, CapsEveryLineSoOutsideTextCannotFloodTheLog) {
  fs::path dir = fs::temp_directory_path() / ("velmora-cap-" + std::to_string(::getpid())) / "logs";
  fs::remove_all(dir.parent_path());
  ASSERT_TRUE(install_log_service(dir).ok());
  // A refused command of 100,000 characters, named in the bridge's warning.
  spdlog::warn("bridge: refused {}", std::string(100000, 'c'));
  spdlog::info("a short line after it");
  spdlog::default_logger()->flush();
  std::ifstream in(dir / "velmora-agent.log");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LT(lines[0].size(), 1200u);
  EXPECT_NE(lines[0].find("bridge: refused ccc"), std::string::npos);
  EXPECT_NE(lines[0].find("(99016 more bytes)"), std::string::npos) << lines[0].substr(lines[0].size() - 40);
  EXPECT_NE(lines[1].find("a short line after it"), std::string::npos);
  spdlog::set_default_logger(spdlog::stdout_logger_mt("after-cap-test"));
  fs::remove_all(dir.parent_path());
}

TEST(LogService, ACutNeverSplitsACharacter) {
  // "é" is two bytes; a limit that falls between them keeps the character out whole.
  EXPECT_EQ(cap_log_message("ab\xc3\xa9"
                            "cd",
                            3),
            "ab… (4 more bytes)");
  EXPECT_EQ(cap_log_message("ab\xc3\xa9"
                            "cd",
                            4),
            "ab\xc3\xa9"
            "… (2 more bytes)");
  EXPECT_EQ(cap_log_message("short", 10), "short");
}

TEST(LogService, UncreatableDirectoryIsAnError) { EXPECT_FALSE(install_log_service("/proc/velmora/logs").ok()); }

}  // namespace
}  // namespace velmora
