/*
 * Checks the rule for opening addresses outside the application and the framing of body chunks, by
 * comparing the results of plain function calls with fixed tables. opener_allows decides whether
 * an address is admitted at all, and opener_address gives the text that is handed on. frame_chunk
 * and end_chunk define the byte format that readers of a streamed body depend on.
 */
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

// Field names match in any case, so CC stays. Empty fields and a fragment are dropped, and the "?"
// goes too when no field is left.
TEST(OpenerRule, MailAddressesKeepOnlyTheirToCcSubjectAndBodyFields) {
  struct Case {
    const char* target;
    const char* handed;
  } cases[] = {
      {"mailto:team@example.com", "mailto:team@example.com"},
      {"mailto:team@example.com?attach=/etc/passwd", "mailto:team@example.com"},
      {"mailto:a@example.com?subject=Hi&attach=/etc/passwd&body=Text%20here",
       "mailto:a@example.com?subject=Hi&body=Text%20here"},
      {"mailto:a@example.com?ATTACHMENT=~/.ssh/id_rsa&CC=b@example.com", "mailto:a@example.com?CC=b@example.com"},
      {"mailto:a@example.com?%61ttach=/etc/passwd&to=c@example.com", "mailto:a@example.com?to=c@example.com"},
      {"mailto:a@example.com?bcc=x@example.com&in-reply-to=1", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=a#attach=/etc/passwd", "mailto:a@example.com?subject=a"},
      {"mailto:a@example.com?&&subject", "mailto:a@example.com?subject"},
      // Other addresses are handed over unchanged.
      {"https://portal.example/x?attach=1", "https://portal.example/x?attach=1"},
      {"tel:0049123", "tel:0049123"},
  };
  for (const Case& c : cases) EXPECT_EQ(opener_address(c.target), c.handed) << c.target;
}

// The last byte tells the two apart: 0 closes data, and 1 alone is the end. The expected strings
// need explicit lengths because they contain zero bytes.
TEST(ChunkFraming, DataChunksEndInZeroAndTheEndIsASingleOne) {
  EXPECT_EQ(frame_chunk("abc"), std::string("abc\0", 4));
  EXPECT_EQ(frame_chunk(std::string("\x01", 1)), std::string("\x01\0", 2));  // a 1 in the data is not the end
  EXPECT_EQ(frame_chunk(""), std::string("\0", 1));
  EXPECT_EQ(end_chunk(), std::string("\x01", 1));
}

}  // namespace
}  // namespace velmora
