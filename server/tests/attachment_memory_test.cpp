// A file attached to a chat costs a small multiple of its size, never its rows as objects: this
// program counts every byte it allocates (its own operator new) and reads an 8 MB CSV the way a
// chat request does (the body's base64 moved into the request, the file profiled row by row).
// The profile read this way is the one the rows read all at once give.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "agent/profile.h"
#include "agent/tools.h"
#include "conversations/chat_request.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void counted(void* p) {
  int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

void* allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  counted(p);
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  g_live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace velmora::testing {
namespace {

using nlohmann::json;

std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                 static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

TEST(AttachmentMemory, ALargeCsvCostsASmallMultipleOfItsSize) {
  const char* regions[] = {"North", "South", "East", "West"};
  std::string csv = "date,region,product,quantity,amount\n";
  int64_t rows = 0;
  double total = 0;
  while (csv.size() < 8u * 1024 * 1024) {
    double amount = static_cast<double>((rows * 37) % 1000) + 0.5;
    csv += "2024-" + std::to_string(1 + rows % 12) + "-" + std::to_string(1 + rows % 28) + "," + regions[rows % 4] +
           ",Product " + std::to_string(rows % 97) + "," + std::to_string(1 + rows % 9) + "," + std::to_string(amount) +
           "\n";
    total += amount;
    ++rows;
  }
  json body{{"message", "What is in this file?"},
            {"mode", "agent"},
            {"files", json::array({{{"name", "sales.csv"}, {"mimeType", "text/csv"}, {"base64", base64(csv)}}})}};
  const int64_t file = static_cast<int64_t>(csv.size());
  csv.clear();
  csv.shrink_to_fit();

  g_peak = g_live.load();
  const int64_t before = g_live.load();
  Result<conversations::ChatCall> call = conversations::parse_chat_body(std::move(body));
  ASSERT_TRUE(call);
  agent::Investigation investigation;
  agent::ToolRun run = agent::run_inspect_files(investigation, call->request.files);
  const int64_t grew = g_peak.load() - before;

  ASSERT_EQ(investigation.files.size(), 1u);
  const agent::FileReport& report = investigation.files[0];
  ASSERT_TRUE(report.profile) << report.problem;
  EXPECT_EQ(report.profile->rows, rows);
  ASSERT_EQ(report.profile->fields.size(), 5u);
  EXPECT_NEAR(report.profile->fields[4].sum, total, 1e-6 * total);
  // The decoded text once, and the profile: well under twice the file. Rows kept as objects
  // cost twenty times the file and more.
  EXPECT_LT(grew, 2 * file) << "grew " << grew / 1024 << " KiB for a file of " << file / 1024 << " KiB";
}

TEST(AttachmentMemory, ProfilingRowByRowGivesTheProfileOfAllRows) {
  const std::vector<std::string> texts = {
      "\xEF\xBB\xBFName;Amount\r\n\"Smith; J\";\"1\"\"2\"\r\n\r\nLee;3\n",
      "a,b,a\n1,2,3\n4,5,6\n",               // a repeated header: the later column wins
      "x,y\n1\n2,3,4\n\n5,6",                // short and long rows, no final line feed
      "k\tv\n\"two\nlines\"\t1\nplain\t\n",  // a quoted line feed, an empty value
      "only,headers\n",
  };
  for (const std::string& text : texts) {
    std::optional<agent::CsvTable> table = agent::read_csv(text);
    ASSERT_TRUE(table) << text;
    agent::TableProfile expected = agent::profile_rows(table->rows, table->headers);
    std::vector<std::string> headers;
    std::optional<agent::TableProfile> streamed = agent::profile_csv(text, headers);
    ASSERT_TRUE(streamed) << text;
    EXPECT_EQ(headers, table->headers) << text;
    EXPECT_EQ(streamed->rows, expected.rows) << text;
    ASSERT_EQ(streamed->fields.size(), expected.fields.size()) << text;
    for (std::size_t i = 0; i < expected.fields.size(); ++i) {
      const agent::FieldProfile& a = streamed->fields[i];
      const agent::FieldProfile& b = expected.fields[i];
      EXPECT_EQ(a.name, b.name) << text;
      EXPECT_EQ(a.filled, b.filled) << text << " / " << a.name;
      EXPECT_EQ(a.numeric, b.numeric) << text << " / " << a.name;
      EXPECT_DOUBLE_EQ(a.sum, b.sum) << text << " / " << a.name;
      EXPECT_EQ(a.values, b.values) << text << " / " << a.name;
    }
  }
  std::vector<std::string> headers;
  EXPECT_FALSE(agent::profile_csv("", headers));
}

}  // namespace
}  // namespace velmora::testing
