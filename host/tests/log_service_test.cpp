#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "log_service.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 600 lines of about 110 bytes (66 kB) must reach the files in order, a file never passing 40000
// bytes: the newest lines in velmora-agent.log, the older ones in velmora-agent.1.log.
TEST(LogService, WritesEveryLevelAndRotatesBeforeTheLimit) {
  fs::path dir = fs::temp_directory_path() / ("velmora-logs-" + std::to_string(::getpid())) / "logs";
  fs::remove_all(dir.parent_path());
  ASSERT_TRUE(install_log_service(dir).ok());
  EXPECT_TRUE(fs::is_directory(dir));
  spdlog::trace("a trace line");
  for (int i = 0; i < 600; ++i) spdlog::info("line {} {}", i, std::string(80, 'x'));

  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_LE(fs::file_size(entry.path()), 40000u) << entry.path();
    files[entry.path().filename().string()] = read_all(entry.path());
  }
  ASSERT_EQ(files.count("velmora-agent.log"), 1u);
  ASSERT_EQ(files.count("velmora-agent.1.log"), 1u) << "never rotated";
  const std::string& current = files["velmora-agent.log"];
  const std::string& older = files["velmora-agent.1.log"];
  // The trace line was written (every level counts) and written first; each line is flushed as it
  // is logged, so it can be read back at once.
  EXPECT_NE(older.find("[trace] a trace line\n"), std::string::npos) << older.substr(0, 200);
  EXPECT_EQ(older.find("[info] line 599 "), std::string::npos);
  EXPECT_NE(current.find("[info] line 599 " + std::string(80, 'x') + "\n"), std::string::npos)
      << current.substr(current.size() > 200 ? current.size() - 200 : 0);
  // No line is lost at the rotation: every number is in exactly one of the two files.
  for (int i = 0; i < 600; ++i) {
    std::string line = "[info] line " + std::to_string(i) + " x";
    int found = (older.find(line) != std::string::npos) + (current.find(line) != std::string::npos);
    EXPECT_EQ(found, 1) << "line " << i;
  }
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
