#include <gtest/gtest.h>

#include "http_service.h"
#include "opener_rule.h"

namespace velmora {
namespace {

TEST(OpenerRule, AdmitsOnlyMailTelAndWebAddresses) {
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://portal.example/account", true},
      {"http://127.0.0.1:8789/ai", true},
      {"mailto:team@example.com", true},
      {"tel:+4912345", false},  // "+" is not a word character
      {"tel:0049123", true},
      {"https://t.me/velmora_bot", true},
      {"https://a", false},  // a word character but nothing after it
      {"https://ab", true},
      {"https://", false},
      {"https:///x", false},
      {"https://-x", false},
      {"http://_x", true},
      {"https://a\nb", false},
      {"HTTPS://example.com", false},  // the rule is case-sensitive
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com", false},
      {"/relative/path", false},
      {"", false},
      {" https://example.com", false},
      {"mailto:", false},
      {"velmora://localhost/index.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opener_allows(c.target), c.allowed) << c.target;
}

TEST(ChunkFraming, DataChunksEndInZeroAndTheEndIsASingleOne) {
  EXPECT_EQ(frame_chunk("abc"), std::string("abc\0", 4));
  EXPECT_EQ(frame_chunk(std::string("\x01", 1)), std::string("\x01\0", 2));  // a 1 in the data is not the end
  EXPECT_EQ(frame_chunk(""), std::string("\0", 1));
  EXPECT_EQ(end_chunk(), std::string("\x01", 1));
}

}  // namespace
}  // namespace velmora
