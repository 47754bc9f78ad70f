// A file sent whole: the streaming CSV reader on the forms real files take (quotes, CR LF, a
// byte-order mark, ragged rows, a NUL byte), read in pieces of any size with memory bounded by
// the longest row; and the upload path end to end, from the stored first rows to an answer
// computed on every row, with its refusals, a failed upload and a replacement (finished, cancelled
// or failed), the indexes of a small table, and a server killed while it builds one.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/resource.h>

#include <filesystem>
#include <set>

#include "chat_support.h"
#include "data/csv_stream.h"
#include "db/database.h"
#include "support/child_server.h"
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

// The page's side of an import, against a server on the given ports: the entry and the first
// rows as documents, then the file sent whole.
class Importer {
 public:
  Importer(const BoundPorts& ports, std::string jwt, std::string fallback, std::string user_id,
           std::string organisation_id)
      : api_("127.0.0.1", ports.api),
        accounts_("127.0.0.1", ports.accounts),
        jwt_(std::move(jwt)),
        fallback_(std::move(fallback)),
        user_id_(std::move(user_id)),
        organisation_id_(std::move(organisation_id)) {
    api_.set_read_timeout(60, 0);
  }

  // The entry and the first `stored` rows as documents.
  void store_first_rows(const std::vector<int>& amounts, std::size_t stored) {
    json entry{{"id", "file_orders"},        {"name", "orders"}, {"type", "csv"},
               {"endpoints", json::array()}, {"enabled", true},  {"lastSyncStatus", "success"}};
    json setting{{"userId", user_id_},
                 {"organisationId", organisation_id_},
                 {"settingKey", "integrations_config"},
                 {"settingValue", json::array({entry})}};
    ASSERT_EQ(api_.Post("/api/settings", api_headers(), setting.dump(), "application/json")->status, 200);
    httplib::Headers v1{{"X-Appwrite-Project", default_config().project_id}, {"X-Fallback-Cookies", fallback_}};
    std::string path = "/v1/databases/" + default_config().database_id + "/collections/integration_data/documents";
    for (std::size_t i = 0; i < stored && i < amounts.size(); ++i) {
      nlohmann::ordered_json raw{{"region", i % 2 ? "North" : "South"},
                                 {"amount", std::to_string(amounts[i])},
                                 {"_rowIndex", i},
                                 {"_totalRows", amounts.size()}};
      json doc{{"integration_id", "file_orders"},
               {"endpoint_id", "csv_orders.csv"},
               {"source_type", "csv"},
               {"data_type", "orders"},
               {"organisation_id", organisation_id_},
               {"raw_data", raw.dump()},
               {"record_key", "r" + std::to_string(i)},
               {"label", "orders - Row"},
               {"synced_at", "2024-04-01T09:00:00.000Z"}};
      auto res = accounts_.Post(path, v1, json{{"documentId", "unique()"}, {"data", doc}}.dump(), "application/json");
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
    return api_.Post("/api/data/whole-file?organisationId=" + organisation_id_, api_headers(), body.dump(),
                     "application/json");
  }

  httplib::Result put_piece(const std::string& id, const std::string& text, std::size_t at, std::size_t piece) {
    return api_.Put("/api/data/whole-file/" + id + "?offset=" + std::to_string(at), api_headers(),
                    text.substr(at, piece), "application/octet-stream");
  }

  // Sends the file in pieces of `piece` bytes; the answer of the finish (or of the failing piece).
  httplib::Result send(const std::string& id, const std::string& text, std::size_t piece) {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      auto res = put_piece(id, text, at, piece);
      if (res->status != 200) return res;
    }
    return api_.Post("/api/data/whole-file/" + id + "/finish", api_headers(), "", "application/json");
  }

  httplib::Result cancel(const std::string& id) { return api_.Delete("/api/data/whole-file/" + id, api_headers()); }

  std::string answer(const std::string& question) {
    httplib::Headers headers = api_headers();
    headers.emplace("Accept", "text/event-stream");
    auto res = api_.Post("/api/ai/chat", headers, chat_body(question, "agent").dump(), "application/json");
    std::string text;
    for (const StreamEvent& e : parse_event_stream(res->body)) {
      if (e.type == "token") text += e.data["content"].get<std::string>();
    }
    return text;
  }

  json counts() { return parse(api_.Get("/api/data/counts?organisationId=" + organisation_id_, api_headers())->body); }

 private:
  httplib::Headers api_headers() const { return {{"X-Appwrite-JWT", jwt_}}; }
  httplib::Client api_, accounts_;
  std::string jwt_, fallback_, user_id_, organisation_id_;
};

class WholeFileTest : public ::testing::Test {
 protected:
  WholeFileTest()
      : server([](ServerConfig& cfg) {
          cfg.document_creates_per_window = 0;
          cfg.max_import_rows = 50'000;
        }),
        ada(server.signed_in("ada@example.com")),
        page(server.ports(), ada.jwt, ada.fallback, ada.account.user_id, ada.account.organisation_id) {}

  void store_first_rows(const std::vector<int>& amounts, std::size_t stored) { page.store_first_rows(amounts, stored); }
  static std::string csv_of(const std::vector<int>& amounts) { return Importer::csv_of(amounts); }
  httplib::Result open_upload(std::size_t bytes, std::size_t rows, bool replace = false) {
    return page.open_upload(bytes, rows, replace);
  }
  httplib::Result send(const std::string& id, const std::string& text, std::size_t piece) {
    return page.send(id, text, piece);
  }
  std::string answer(const std::string& question) { return page.answer(question); }

  TestServer server;
  SignedIn ada;
  Importer page;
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

TEST_F(WholeFileTest, AReplacementThatEndsUnfinishedLeavesTheSourceAsItWas) {
  std::vector<int> first(5000, 3), second(7000, 5);
  store_first_rows(first, 300);
  std::string text = csv_of(first);
  auto opened = open_upload(text.size(), first.size());
  ASSERT_EQ(send(parse(opened->body)["uploadId"], text, 1 << 20)->status, 200);

  std::string again = csv_of(second);
  struct Case {
    const char* what;
    bool fails;  // a NUL byte halfway, else a cancel halfway
  };
  for (const Case& c : {Case{"cancelled", false}, Case{"failed", true}}) {
    SCOPED_TRACE(c.what);
    auto replacing = open_upload(again.size(), second.size(), true);
    ASSERT_EQ(replacing->status, 201);
    std::string id = parse(replacing->body)["uploadId"];
    store_first_rows(second, 300);  // the page stores the new file's first rows beside the old ones
    std::string sent = again;
    if (c.fails) sent[sent.size() / 4] = '\0';
    int refused = 0;  // a piece after the NUL may already be refused
    for (std::size_t at = 0; at < sent.size() / 2 && refused == 0; at += 4096) {
      auto res = page.put_piece(id, sent, at, 4096);
      if (res->status != 200) refused = res->status;
    }
    if (c.fails) {
      if (refused == 0) refused = page.send(id, "", 1)->status;  // the finish says it
      EXPECT_EQ(refused, 422);
    } else {
      EXPECT_EQ(refused, 0);
      EXPECT_EQ(parse(page.cancel(id)->body)["cancelled"], true);
    }
    // The earlier file answers, whole, and the new file's rows are gone from the source.
    std::string after = answer("What is the total amount by region?");
    EXPECT_NE(after.find("7,500"), std::string::npos) << after;
    EXPECT_NE(after.find("all 5,000 rows"), std::string::npos) << after;
    json counts = page.counts();
    EXPECT_EQ(counts["counts"][0]["count"], 300) << counts;
    EXPECT_EQ(counts["wholeFiles"][0]["rows"], 5000) << counts;
  }
}

TEST_F(WholeFileTest, AReplacementLeftIdleGivesWayToTheSourceAsItWas) {
  std::vector<int> first(5000, 3), second(7000, 5);
  store_first_rows(first, 300);
  std::string text = csv_of(first);
  ASSERT_EQ(send(parse(open_upload(text.size(), first.size())->body)["uploadId"], text, 1 << 20)->status, 200);

  // The page stores the new file's first rows, sends half of it, and is never heard of again.
  std::string again = csv_of(second);
  std::string id = parse(open_upload(again.size(), second.size(), true)->body)["uploadId"];
  store_first_rows(second, 300);
  for (std::size_t at = 0; at < again.size() / 2; at += 8192)
    ASSERT_EQ(page.put_piece(id, again, at, 8192)->status, 200);
  server.advance_clock_ms(11 * 60 * 1000);
  auto other = open_upload(10, 1);  // the next upload to open finds it idle
  ASSERT_EQ(other->status, 201);
  EXPECT_EQ(page.put_piece(id, again, 0, 8192)->status, 404);  // dropped
  std::string after = answer("What is the total amount by region?");
  EXPECT_NE(after.find("all 5,000 rows"), std::string::npos) << after;
  EXPECT_EQ(page.counts()["counts"][0]["count"], 300);
}

// Which columns of a table carry an index, read from the schema.
std::set<std::string> indexed_columns(TestServer& server) {
  std::set<std::string> out;
  db::Connection conn = server.ctx().store.database.acquire();
  db::Statement st(conn,
                   "SELECT ii.name FROM data_tables t, sqlite_schema s, pragma_index_list(t.table_name) il, "
                   "pragma_index_info(il.name) ii WHERE s.name = t.table_name");
  while (st.step()) out.insert(st.text(0));
  return out;
}

TEST_F(WholeFileTest, ATableSmallEnoughIsIndexedAsTheStoredRowsBuildIndexesIt) {
  // Text of few values is indexed, numbers are not, as in a table built from stored rows.
  std::vector<int> amounts(5000, 4);
  store_first_rows(amounts, 300);
  answer("What is the total amount by region?");  // the table of the 300 stored rows
  EXPECT_EQ(indexed_columns(server), (std::set<std::string>{"c0"}));
  std::string text = csv_of(amounts);
  auto opened = open_upload(text.size(), amounts.size());
  ASSERT_EQ(send(parse(opened->body)["uploadId"], text, 1 << 20)->status, 200);
  EXPECT_EQ(indexed_columns(server), (std::set<std::string>{"c0"}));
}

// A server killed while it builds a table from a file imported again: after the restart no
// part-built table is left, the new import's rows are gone, and the table built before answers.
TEST(WholeFileCrashTest, AKilledBuildLeavesNothingBehindAndTheEarlierTableAnswers) {
  std::string dir = make_temp_dir("velmora-wholefile-crash");
  const std::string data = dir + "/data";
  RunResult created = run_binary({"admin", "--data-dir", data, "create-user", "--email", "k@example.com", "--password",
                                  "password123", "--workspace", "Kill Co"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  json account = parse(created.out);
  auto sign_in = [&](const BoundPorts& ports) {
    httplib::Client v1("127.0.0.1", ports.accounts);
    httplib::Headers h{{"X-Appwrite-Project", default_config().project_id}};
    auto session = v1.Post("/v1/account/sessions/email", h, R"({"email":"k@example.com","password":"password123"})",
                           "application/json");
    std::string fallback = session->get_header_value("X-Fallback-Cookies");
    h.emplace("X-Fallback-Cookies", fallback);
    std::string jwt = parse(v1.Post("/v1/account/jwts", h, "{}", "application/json")->body)["jwt"];
    return Importer(ports, jwt, fallback, account["userId"], account["organisationId"]);
  };
  // Tables no catalogue entry names, read from the file itself.
  auto uncatalogued = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2((data + "/velmora.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name LIKE 'dt%' "
                       "AND name NOT IN (SELECT table_name FROM data_tables)",
                       -1, &st, nullptr);
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  };

  std::vector<int> first(5000, 3);
  {
    ChildServer child(data);
    Importer page = sign_in(child.ports());
    page.store_first_rows(first, 300);
    std::string text = Importer::csv_of(first);
    auto opened = page.open_upload(text.size(), first.size());
    ASSERT_EQ(page.send(parse(opened->body)["uploadId"], text, 1 << 20)->status, 200);
    ASSERT_NE(page.answer("What is the total amount by region?").find("all 5,000 rows"), std::string::npos);

    // The file imported again in its place, much longer: its first rows stored beside the old
    // ones, and the server killed while its table is being written.
    std::vector<int> longer(2'000'000, 9);
    std::string again = Importer::csv_of(longer);
    auto reopened = page.open_upload(again.size(), longer.size(), true);
    std::string id = parse(reopened->body)["uploadId"];
    page.store_first_rows(longer, 300);
    std::size_t at = 0;
    for (int waited = 0; uncatalogued() == 0 && waited < 200; ++waited) {
      ASSERT_EQ(page.put_piece(id, again, at, 1 << 18)->status, 200);
      at += 1 << 18;
    }
    ASSERT_EQ(uncatalogued(), 1) << "the build never started";
    child.kill_hard();
  }
  EXPECT_EQ(uncatalogued(), 1);  // left in the file by the killed server

  ChildServer restarted(data);
  EXPECT_EQ(uncatalogued(), 0);
  Importer page = sign_in(restarted.ports());
  std::string after = page.answer("What is the total amount by region?");
  EXPECT_NE(after.find("7,500"), std::string::npos) << after;  // 2,500 North rows of 3
  EXPECT_NE(after.find("all 5,000 rows"), std::string::npos) << after;
  EXPECT_EQ(page.counts()["counts"][0]["count"], 300);  // the earlier import's rows alone
  std::filesystem::remove_all(dir);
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
