// A file sent whole: the streaming CSV reader on the forms real files take (quotes, CR LF, a
// byte-order mark, ragged rows, a NUL byte), read in pieces of any size with memory bounded by
// the longest row; and the upload path end to end, from the stored first rows to an answer
// computed on every row, with its refusals, a failed upload and a replacement.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "chat_support.h"
#include "data/csv_stream.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Read {
  Rows rows;
  std::string error;
  char delimiter = 0;
};

// Reads `text` in pieces of `piece` bytes (0: all at once).
Read read_csv(const std::string& text, std::size_t piece = 0) {
  Read out;
  data::CsvStream stream([&](std::vector<std::string>& cells) {
    out.rows.push_back(cells);
    return true;
  });
  bool ok = true;
  if (piece == 0) {
    ok = stream.feed(text);
  } else {
    for (std::size_t at = 0; ok && at < text.size(); at += piece)
      ok = stream.feed(std::string_view(text).substr(at, piece));
  }
  if (ok) stream.finish();
  out.error = stream.error();
  out.delimiter = stream.delimiter();
  return out;
}

TEST(CsvStreamTest, ReadsTheFormsRealFilesTake) {
  struct Case {
    const char* name;
    std::string text;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"quoted delimiter, line feed and doubled quote",
       "a,b\n\"x,y\nz \"\"q\"\"\",2\n",
       {{"a", "b"}, {"x,y\nz \"q\"", "2"}}},
      {"CR LF and LF give the same rows", "a,b\r\n1,2\r\n3,4", {{"a", "b"}, {"1", "2"}, {"3", "4"}}},
      {"a byte-order mark is dropped",
       "\xEF\xBB\xBF"
       "id;name\n1;Ada\n",
       {{"id", "name"}, {"1", "Ada"}}},
      {"blank and white-space rows are dropped", "a,b\n\n , \n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"ragged rows stay as they are (the table fills and cuts)",
       "a,b,c\n1\n1,2,3,4\n",
       {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
      {"text after a closing quote continues the field", "a\n\"x\"y\n", {{"a"}, {"xy"}}},
      {"the first non-blank line decides the delimiter", "\n\na\tb,c\tc\n1\t2\n", {{"a", "b,c", "c"}, {"1", "2"}}},
  };
  for (const Case& c : cases) {
    Read whole = read_csv(c.text);
    EXPECT_EQ(whole.rows, c.rows) << c.name;
    EXPECT_EQ(whole.error, "") << c.name;
    // Every split of the file gives the same rows: quotes, CR LF and the mark may fall on a seam.
    for (std::size_t piece = 1; piece <= 4; ++piece)
      EXPECT_EQ(read_csv(c.text, piece).rows, c.rows) << c.name << " / " << piece;
  }
}

TEST(CsvStreamTest, ANulByteEndsTheReadWithAClearError) {
  std::string text = "a,b\n1,2\n3,";
  text.push_back('\0');
  text += "4\n5,6\n";
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    Read read = read_csv(text, piece);
    EXPECT_EQ(read.error, "The file holds a NUL byte on line 3: it is not a CSV text file.") << piece;
    EXPECT_EQ(read.rows.size(), 2u) << piece;  // nothing after it is taken
  }
  std::string quoted = "a\n\"x";
  quoted.push_back('\0');
  EXPECT_NE(read_csv(quoted).error.find("NUL byte"), std::string::npos);
}

TEST(CsvStreamTest, MemoryStaysBoundedByTheLongestRowWhateverTheFileLength) {
  std::size_t rows = 0;
  std::size_t most = 0;
  data::CsvStream stream(
      [&](std::vector<std::string>&) {
        ++rows;
        return true;
      },
      64 * 1024);
  std::string piece;
  for (int i = 0; i < 2000; ++i) piece += "2024-01-01,\"North, East\",12.50,\"a \"\"quoted\"\" note\"\r\n";
  const int pieces = 400;  // about 40 MB in all
  for (int i = 0; i < pieces; ++i) {
    ASSERT_TRUE(stream.feed(piece));
    most = std::max(most, stream.buffered());
  }
  ASSERT_TRUE(stream.finish());
  EXPECT_EQ(rows, 2000u * pieces);
  EXPECT_LT(most, 4096u);  // a row's worth, not the file

  // An unclosed quote would swallow the file: it ends at the row limit instead.
  data::CsvStream open([](std::vector<std::string>&) { return true; }, 64 * 1024);
  bool ok = open.feed("a\n\"never closed");
  for (int i = 0; ok && i < 100; ++i) ok = open.feed(std::string(4096, 'x'));
  EXPECT_FALSE(ok);
  EXPECT_NE(open.error().find("is a quote left open?"), std::string::npos) << open.error();
  EXPECT_LT(open.buffered(), 80u * 1024);
}

class WholeFileTest : public ::testing::Test {
 protected:
  WholeFileTest()
      : server([](ServerConfig& cfg) {
          cfg.document_creates_per_window = 0;
          cfg.max_import_rows = 50'000;
        }),
        ada(server.signed_in("ada@example.com")) {}

  // The page's import: the entry and the first `stored` rows as documents.
  void store_first_rows(const std::vector<int>& amounts, std::size_t stored) {
    json entry{{"id", "file_orders"},        {"name", "orders"}, {"type", "csv"},
               {"endpoints", json::array()}, {"enabled", true},  {"lastSyncStatus", "success"}};
    json setting{{"userId", ada.account.user_id},
                 {"organisationId", ada.account.organisation_id},
                 {"settingKey", "integrations_config"},
                 {"settingValue", json::array({entry})}};
    ASSERT_EQ(
        server.api().Post("/api/settings", server.api_headers(ada.jwt), setting.dump(), "application/json")->status,
        200);
    for (std::size_t i = 0; i < stored && i < amounts.size(); ++i) {
      nlohmann::ordered_json raw{{"region", i % 2 ? "North" : "South"},
                                 {"amount", std::to_string(amounts[i])},
                                 {"_rowIndex", i},
                                 {"_totalRows", amounts.size()}};
      json doc{{"integration_id", "file_orders"},
               {"endpoint_id", "csv_orders.csv"},
               {"source_type", "csv"},
               {"data_type", "orders"},
               {"organisation_id", ada.account.organisation_id},
               {"raw_data", raw.dump()},
               {"record_key", "r" + std::to_string(i)},
               {"label", "orders - Row"},
               {"synced_at", "2024-04-01T09:00:00.000Z"}};
      auto res = server.accounts().Post(server.documents_path("integration_data"), server.v1_headers(ada.fallback),
                                        json{{"documentId", "unique()"}, {"data", doc}}.dump(), "application/json");
      ASSERT_EQ(res->status, 201) << res->body;
    }
  }

  static std::string csv_of(const std::vector<int>& amounts) {
    std::string text = "\xEF\xBB\xBFregion,amount\r\n";
    for (std::size_t i = 0; i < amounts.size(); ++i)
      text += std::string(i % 2 ? "North" : "\"South\"") + "," + std::to_string(amounts[i]) + "\r\n";
    return text;
  }

  httplib::Result open_upload(std::size_t bytes, std::size_t rows, bool replace = false) {
    json body{{"integrationId", "file_orders"},
              {"endpointId", "csv_orders.csv"},
              {"sourceName", "orders"},
              {"bytes", bytes},
              {"rows", rows},
              {"replace", replace}};
    return server.api().Post("/api/data/whole-file?organisationId=" + ada.account.organisation_id,
                             server.api_headers(ada.jwt), body.dump(), "application/json");
  }

  // Sends the file in pieces of `piece` bytes; the answer of the finish (or of the failing piece).
  httplib::Result send(const std::string& id, const std::string& text, std::size_t piece) {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      auto res = server.api().Put("/api/data/whole-file/" + id + "?offset=" + std::to_string(at),
                                  server.api_headers(ada.jwt), text.substr(at, piece), "application/octet-stream");
      if (res->status != 200) return res;
    }
    return server.api().Post("/api/data/whole-file/" + id + "/finish", server.api_headers(ada.jwt), "",
                             "application/json");
  }

  std::string answer(const std::string& question) {
    auto res = post_chat(server, ada.jwt, chat_body(question, "agent"));
    std::string text;
    for (const StreamEvent& e : parse_event_stream(res->body)) {
      if (e.type == "token") text += e.data["content"].get<std::string>();
    }
    return text;
  }

  TestServer server;
  SignedIn ada;
};

std::string grouped(long long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

TEST_F(WholeFileTest, AnswersComeFromEveryRowOnceTheWholeFileArrived) {
  std::vector<int> amounts;
  for (int i = 0; i < 20'000; ++i) amounts.push_back(i % 97 + (i % 5 == 0 ? 1000 : 0));
  long long north = 0, south = 0, stored_north = 0;  // odd rows are North
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    (i % 2 ? north : south) += amounts[i];
    if (i < 300 && i % 2) stored_north += amounts[i];
  }
  store_first_rows(amounts, 300);
  std::string before = answer("What is the total amount by region?");
  EXPECT_NE(before.find(grouped(stored_north)), std::string::npos) << before;

  std::string text = csv_of(amounts);
  auto opened = open_upload(text.size(), amounts.size());
  ASSERT_EQ(opened->status, 201) << opened->body;
  auto done = send(parse(opened->body)["uploadId"], text, 65'537);  // pieces that split rows and CR LF
  ASSERT_EQ(done->status, 200) << done->body;
  EXPECT_EQ(parse(done->body)["rows"], 20'000);

  std::string after = answer("What is the total amount by region?");
  EXPECT_NE(after.find(grouped(north)), std::string::npos) << after;
  EXPECT_NE(after.find(grouped(south)), std::string::npos) << after;
  EXPECT_NE(after.find("computed on all 20,000 rows"), std::string::npos) << after;

  auto counts =
      server.api().Get("/api/data/counts?organisationId=" + ada.account.organisation_id, server.api_headers(ada.jwt));
  json body = parse(counts->body);
  EXPECT_EQ(body["counts"][0]["count"], 300);
  EXPECT_EQ(body["wholeFiles"][0]["rows"], 20'000);
  EXPECT_EQ(body["wholeFiles"][0]["sourceKey"], "src:integration:file_orders");
}

TEST_F(WholeFileTest, RefusalsAndFailuresLeaveTheStoredRowsAsTheyWere) {
  std::vector<int> amounts(400, 2);
  store_first_rows(amounts, 300);
  // Past the limit: refused at once, before any piece.
  auto refused = open_upload(1000, 60'000);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(
      parse(refused->body)["error"],
      "This file has 60,000 rows; Velmora reads at most 50,000 rows of one file. The stored rows are used instead.");
  auto too_big = open_upload(server.ctx().config.max_import_bytes + 1, 10);
  EXPECT_EQ(too_big->status, 413);

  // A NUL byte halfway: a clear error, and the answer still comes from the 300 stored rows.
  std::string text = csv_of(amounts);
  text[text.size() / 2] = '\0';
  auto opened = open_upload(text.size(), amounts.size());
  auto failed = send(parse(opened->body)["uploadId"], text, 1000);
  EXPECT_EQ(failed->status, 422);
  EXPECT_NE(parse(failed->body)["error"].get<std::string>().find("NUL byte"), std::string::npos);
  std::string after = answer("What is the total amount by region?");
  EXPECT_NE(after.find("**300**"), std::string::npos) << after;  // 150 stored North rows of 2
  EXPECT_NE(after.find("300 stored rows"), std::string::npos) << after;

  // Another user cannot continue the upload.
  SignedIn bob = server.signed_in("bob@example.com");
  auto mine = open_upload(10, 1);
  std::string id = parse(mine->body)["uploadId"];
  EXPECT_EQ(server.api()
                .Put("/api/data/whole-file/" + id + "?offset=0", server.api_headers(bob.jwt), "region\n",
                     "application/octet-stream")
                ->status,
            404);
}

TEST_F(WholeFileTest, ImportingTheFileAgainReplacesItsTableWhole) {
  std::vector<int> first(5000, 3), second(7000, 5);
  store_first_rows(first, 300);
  std::string text = csv_of(first);
  auto opened = open_upload(text.size(), first.size());
  ASSERT_EQ(send(parse(opened->body)["uploadId"], text, 1 << 20)->status, 200);
  EXPECT_NE(answer("What is the total amount by region?").find("7,500"), std::string::npos);

  // The replacement opens first; while its rows are rewritten, answers keep the old table.
  std::string again = csv_of(second);
  auto replacing = open_upload(again.size(), second.size(), true);
  ASSERT_EQ(replacing->status, 201);
  std::string id = parse(replacing->body)["uploadId"];
  // The page stores the new file's first rows beside the old ones; answers keep the old table.
  store_first_rows(second, 300);
  std::string during = answer("What is the total amount by region?");
  EXPECT_NE(during.find("7,500"), std::string::npos) << during;
  EXPECT_NE(during.find("all 5,000 rows"), std::string::npos) << during;
  ASSERT_EQ(send(id, again, 1 << 20)->status, 200);
  std::string after = answer("What is the total amount by region?");
  EXPECT_NE(after.find("17,500"), std::string::npos) << after;
  EXPECT_NE(after.find("all 7,000 rows"), std::string::npos) << after;
  // The earlier import's rows are gone: the source holds the new file's 300 only.
  auto counts =
      server.api().Get("/api/data/counts?organisationId=" + ada.account.organisation_id, server.api_headers(ada.jwt));
  EXPECT_EQ(parse(counts->body)["counts"][0]["count"], 300) << counts->body;
}

TEST_F(WholeFileTest, YearAndMonthColumnsReadAsDatesInBothBuilds) {
  // A monthly sheet with the year and the month (by name) in columns of their own, stored as
  // documents (the stored-rows build), then sent whole (the streaming build): the same answers.
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string text = "Year,Month,Revenue\r\n";
  std::vector<std::tuple<int, int, long long>> rows;
  for (int i = 0; i < 30; ++i) {
    int year = 2022 + i / 12, month = i % 12 + 1;
    long long revenue = 1000 + (i * 379) % 900;
    rows.emplace_back(year, month, revenue);
    text += std::to_string(year) + "," + months[month - 1] + ",\"$" + grouped(revenue) + "\"\r\n";
  }
  long long march_2023 = 0, q2_2023 = 0, year_2022 = 0;
  for (auto [year, month, revenue] : rows) {
    if (year == 2023 && month == 3) march_2023 += revenue;
    if (year == 2023 && month >= 4 && month <= 6) q2_2023 += revenue;
    if (year == 2022) year_2022 += revenue;
  }
  json entry{{"id", "file_orders"},        {"name", "orders"}, {"type", "csv"},
             {"endpoints", json::array()}, {"enabled", true},  {"lastSyncStatus", "success"}};
  json setting{{"userId", ada.account.user_id},
               {"organisationId", ada.account.organisation_id},
               {"settingKey", "integrations_config"},
               {"settingValue", json::array({entry})}};
  ASSERT_EQ(server.api().Post("/api/settings", server.api_headers(ada.jwt), setting.dump(), "application/json")->status,
            200);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [year, month, revenue] = rows[i];
    nlohmann::ordered_json raw{{"Year", std::to_string(year)},
                               {"Month", months[month - 1]},
                               {"Revenue", "$" + grouped(revenue)},
                               {"_rowIndex", i},
                               {"_totalRows", rows.size()}};
    json doc{{"integration_id", "file_orders"},
             {"endpoint_id", "csv_orders.csv"},
             {"organisation_id", ada.account.organisation_id},
             {"raw_data", raw.dump()},
             {"record_key", "r" + std::to_string(i)}};
    ASSERT_EQ(server.accounts()
                  .Post(server.documents_path("integration_data"), server.v1_headers(ada.fallback),
                        json{{"documentId", "unique()"}, {"data", doc}}.dump(), "application/json")
                  ->status,
              201);
  }
  const std::vector<std::pair<std::string, std::string>> questions = {
      {"Revenue in March 2023", "$" + grouped(march_2023)},
      {"Total revenue in Q2 2023", "$" + grouped(q2_2023)},
      {"Total revenue in 2022", "$" + grouped(year_2022)}};
  std::vector<std::string> stored;
  for (const auto& [question, figure] : questions) {
    std::string answer = this->answer(question);
    EXPECT_EQ(answer.rfind("**" + figure + "**", 0), 0u) << question << "\n" << answer;
    stored.push_back(answer.substr(0, answer.find("\n\n")));
  }
  auto opened = open_upload(text.size(), rows.size());
  ASSERT_EQ(opened->status, 201) << opened->body;
  ASSERT_EQ(send(parse(opened->body)["uploadId"], text, 100)->status, 200);
  for (std::size_t i = 0; i < questions.size(); ++i) {
    std::string answer = this->answer(questions[i].first);
    EXPECT_NE(answer.find("computed on all 30 rows"), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(0, answer.find("\n\n")), stored[i]) << questions[i].first;
  }
}

}  // namespace
}  // namespace velmora::testing
