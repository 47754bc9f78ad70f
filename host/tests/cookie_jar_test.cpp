/*
 * Exercises a cookie jar that is loaded from a file, filled with add() and saved again in the
 * Netscape text format. Each test works in a temporary directory of its own, removed before and
 * after it. A missing or unreadable jar counts as empty, while a save that can't be written is an
 * error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cookie_jar.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class CookieJarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs apart. The directory is only named
    // here, not created, so the round trip can show that load() makes it.
    dir_ = fs::temp_directory_path() / ("velmora-jar-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(CookieJarTest, RoundTripKeepsEveryCookie) {
  fs::path file = dir_ / "cache" / ".cookies";
  {
    CookieJar jar;
    ASSERT_TRUE(jar.load(file).ok());  // missing file: empty jar, directory made
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    ASSERT_TRUE(jar.add("Set-Cookie: a_session=s3cr3t; Domain=127.0.0.1; Path=/; Max-Age=3600; HttpOnly").ok());
    // The other accepted form: seven fields separated by tabs. Expiry 0 marks a session cookie,
    // which must survive saving as well.
    ASSERT_TRUE(jar.add("127.0.0.1\tFALSE\t/v1\tFALSE\t0\tfallback\tvalue two").ok());
    ASSERT_EQ(jar.cookies().size(), 2u);
    ASSERT_TRUE(jar.save(file).ok());
  }
  CookieJar again;
  ASSERT_TRUE(again.load(file).ok());
  std::vector<std::string> cookies = again.cookies();
  ASSERT_EQ(cookies.size(), 2u);
  std::string all = cookies[0] + "\n" + cookies[1];
  EXPECT_NE(all.find("a_session\ts3cr3t"), std::string::npos);
  EXPECT_NE(all.find("fallback\tvalue two"), std::string::npos);
  EXPECT_NE(all.find("#HttpOnly_"), std::string::npos);
}

TEST_F(CookieJarTest, SavedFileIsPrivateAndReplacedAtomically) {
  fs::path file = dir_ / ".cookies";
  fs::create_directories(dir_);
  { std::ofstream(file) << "old"; }
  // Starts from mode 0777, so the 0600 found below can't be left over from the old file.
  fs::permissions(file, fs::perms::all);
  CookieJar jar;
  ASSERT_TRUE(jar.add("Set-Cookie: k=v; Domain=example.com; Path=/").ok());
  ASSERT_TRUE(jar.save(file).ok());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Only the jar itself is left: no temporary files beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  std::ifstream in(file);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "# Netscape HTTP Cookie File");
}

TEST_F(CookieJarTest, UnwritableDirectoryIsAnError) {
  CookieJar jar;
  // No directory can be created under /proc, not even by root.
  Status s = jar.save("/proc/velmora-no-such-dir/.cookies");
  EXPECT_FALSE(s.ok());
}

TEST_F(CookieJarTest, GarbageFileLoadsAsAnEmptyJar) {
  fs::path file = dir_ / ".cookies";
  fs::create_directories(dir_);
  { std::ofstream(file) << "this is\nnot a cookie file\n\x01\x02"; }
  CookieJar jar;
  EXPECT_TRUE(jar.load(file).ok());
  EXPECT_TRUE(jar.cookies().empty());
}

}  // namespace
}  // namespace velmora
