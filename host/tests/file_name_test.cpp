// Names the page suggests for a saved file: whatever the page says, the result is one plain name
// of bounded length in the download folder.
#include <gtest/gtest.h>

#include <string>

#include "file_name.h"

namespace velmora {
namespace {

TEST(SafeFileName, KeepsOnePlainNameOfBoundedLength) {
  const std::string long_stem(300, 'r');
  std::string accents;
  for (int i = 0; i < 59; ++i) accents += "\xc3\xa9";
  struct Case {
    std::string suggested, expected;
  };
  const Case cases[] = {
      {"Sales report.md", "Sales report.md"},
      {"../../.bashrc", "bashrc"},
      {"a\\b\\c.md", "c.md"},
      {"re:port*?<>|\".md", "report.md"},
      {"line\nbreak\t.md", "linebreak.md"},
      {"...", "download"},
      {"", "download"},
      {"name. . ", "name"},
      {long_stem + ".md", std::string(117, 'r') + ".md"},
      {long_stem, std::string(120, 'r')},
      // 59 "é" (two bytes each) and one "x" fill 119 bytes; the next "é" would be split at 120.
      {accents + "x\xc3\xa9\xc3\xa9", accents + "x"},
      {"bad\xff.md", "bad\xef\xbf\xbd.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.suggested;
  for (const Case& c : cases) EXPECT_LE(safe_file_name(c.suggested).size(), kFileNameLimit) << c.suggested;
}

}  // namespace
}  // namespace velmora
