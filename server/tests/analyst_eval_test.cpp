// Plain business questions over four tables shaped like real exports (a shop's orders export
// with currency strings and date-times, a help-desk export with month-first dates, an HR roster
// with day-month-year dates and "$" salaries, a monthly KPI sheet with Year and Month columns),
// imported as the page imports them (the entry, the first 300 rows as documents, then the whole
// file in pieces) and asked through /api/ai/chat. The tables and the figures each answer must
// carry come from support/analyst_eval.py, which computes them with SQLite over its own typed
// rows; questions the data can't answer must get no figure at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chat_support.h"
#include "data/csv_stream.h"

namespace velmora::testing {
namespace {

// Scores the analyst on a generated list of questions over four imported tables and reports how
// many it got right. The suite setup runs a Python script that writes the CSV files and
// questions.json into a temporary directory, then starts one server, registers all four sources
// for one user and imports each file. That state is built once and shared through static pointers,
// because the import is far too long to repeat per test. The test then asks each question
// separately and compares the reply text with the strings listed for it.
struct Table {
  std::string id, name, file;
};

// The file names must match what the script writes into the directory. The id links the settings
// entry, the row documents and the whole-file upload of one table.
const std::vector<Table> kTables = {{"file_shop_orders", "orders_export", "orders_export.csv"},
                                    {"file_tickets", "tickets_export", "tickets_export.csv"},
                                    {"file_roster", "hr_roster", "hr_roster.csv"},
                                    {"file_kpis", "monthly_kpis", "monthly_kpis.csv"}};

// Binary mode keeps the bytes as they are on disk, which matters because the upload announces a
// byte count and uses byte offsets. A file that can't be opened gives an empty string.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Parses the complete text with the project's own CSV reader, so quoted cells are split by its
// rules. The header comes back as row 0.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  data::CsvStream stream([&](std::vector<std::string>& cells) {
    rows.push_back(cells);
    return true;
  });
  EXPECT_TRUE(stream.feed(text));
  EXPECT_TRUE(stream.finish());
  return rows;
}

class AnalystEvaluation : public ::testing::Test {
 protected:
  // The order matters: the script must have written the files before they are read, and the
  // account must exist before the settings and imports that carry its ids.
  static void SetUpTestSuite() {
    dir = new std::string(make_temp_dir("velmora-eval"));
    std::string command =
        "python3 '" + std::string(VELMORA_SOURCE_DIR) + "/support/analyst_eval.py' '" + *dir + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The import creates up to 300 documents for each of four tables, so up to 1,200 in quick
    // succession, and each create must answer 201 with this setting at 0.
    server = new TestServer([](ServerConfig& cfg) { cfg.document_creates_per_window = 0; });
    ada = new SignedIn(server->signed_in("ada@example.com"));
    // All four entries go into one array and are saved in a single call, before the first row is
    // imported.
    json entries = json::array();
    for (const Table& t : kTables) {
      entries.push_back({{"id", t.id},
                         {"name", t.name},
                         {"type", "csv"},
                         {"endpoints", json::array()},
                         {"enabled", true},
                         {"lastSyncStatus", "success"}});
    }
    json setting{{"userId", ada->account.user_id},
                 {"organisationId", ada->account.organisation_id},
                 {"settingKey", "integrations_config"},
                 {"settingValue", entries}};
    auto saved = server->api().Post("/api/settings", server->api_headers(ada->jwt), setting.dump(), "application/json");
    ASSERT_EQ(saved->status, 200) << saved->body;
    for (const Table& t : kTables) import_file(t);
  }

  // The directory is removed through *dir, so the string itself has to be deleted last.
  static void TearDownTestSuite() {
    delete ada;
    delete server;
    std::filesystem::remove_all(*dir);
    delete dir;
  }

  // The page's import: the first 300 rows as documents, then the whole file in 64 KiB pieces.
  static void import_file(const Table& t) {
    std::string text = read_text(*dir + "/" + t.file);
    std::vector<std::vector<std::string>> rows = csv_rows(text);
    // Needs a header and at least one data row; this also stops the import when the file was
    // missing or empty.
    ASSERT_GT(rows.size(), 1u);
    const std::vector<std::string>& headers = rows[0];
    std::size_t total = rows.size() - 1;
    std::string endpoint = "csv_" + t.file;
    // i starts at 1 to skip the header. A file of 1,000 data rows yields 300 documents, each still
    // stating a _totalRows of 1000.
    for (std::size_t i = 1; i < rows.size() && i <= 300; ++i) {
      nlohmann::ordered_json raw;
      // A row shorter than the header gets empty strings for the missing cells, and cells beyond
      // the header are left out. The ordered object keeps the column order.
      for (std::size_t c = 0; c < headers.size(); ++c) raw[headers[c]] = c < rows[i].size() ? rows[i][c] : "";
      raw["_rowIndex"] = i - 1;
      raw["_totalRows"] = total;
      json doc{{"integration_id", t.id},
               {"endpoint_id", endpoint},
               {"source_type", "csv"},
               {"data_type", t.name},
               {"organisation_id", ada->account.organisation_id},
               {"raw_data", raw.dump()},
               {"record_key", endpoint + "_row_" + std::to_string(i - 1)},
               {"label", t.name + " - Row " + std::to_string(i)},
               {"synced_at", "2024-07-01T09:00:00.000Z"}};
      auto res = server->accounts().Post(server->documents_path("integration_data"), server->v1_headers(ada->fallback),
                                         json{{"documentId", "unique()"}, {"data", doc}}.dump(), "application/json");
      ASSERT_EQ(res->status, 201) << res->body;
    }
    // Announces the size in bytes and the number of data rows without the header. The same row
    // count is expected back when the upload is finished.
    json open{{"integrationId", t.id}, {"endpointId", endpoint}, {"sourceName", t.name},
              {"bytes", text.size()},  {"rows", total},          {"replace", false}};
    auto opened = server->api().Post("/api/data/whole-file?organisationId=" + ada->account.organisation_id,
                                     server->api_headers(ada->jwt), open.dump(), "application/json");
    ASSERT_EQ(opened->status, 201) << opened->body;
    std::string id = parse(opened->body)["uploadId"];
    // Pieces go one after another, each at its byte offset. A file of 150,000 bytes is sent at 0,
    // 65536 and 131072, the last piece holding the remaining 18,928 bytes, since substr stops at
    // the end of the text.
    for (std::size_t at = 0; at < text.size(); at += 65536) {
      auto res = server->api().Put("/api/data/whole-file/" + id + "?offset=" + std::to_string(at),
                                   server->api_headers(ada->jwt), text.substr(at, 65536), "application/octet-stream");
      ASSERT_EQ(res->status, 200) << res->body;
    }
    auto done = server->api().Post("/api/data/whole-file/" + id + "/finish", server->api_headers(ada->jwt), "",
                                   "application/json");
    ASSERT_EQ(done->status, 200) << done->body;
    EXPECT_EQ(parse(done->body)["rows"], total);
  }

  // Passes no conversation, so one question can't lean on the answer to another, and returns just
  // the joined text.
  static std::string ask(const std::string& question) {
    auto res = post_chat(*server, ada->jwt, chat_body(question, "agent"));
    std::string text;
    for (const StreamEvent& e : parse_event_stream(res->body)) {
      if (e.type == "token") text += e.data["content"].get<std::string>();
    }
    return text;
  }

  static std::string* dir;
  static TestServer* server;
  static SignedIn* ada;
};

// Static members need a definition outside the class. They stay null until the suite setup fills
// them.
std::string* AnalystEvaluation::dir = nullptr;
TestServer* AnalystEvaluation::server = nullptr;
SignedIn* AnalystEvaluation::ada = nullptr;

TEST_F(AnalystEvaluation, PlainQuestionsOverRealExportsGetTheirFigureOrAnHonestRefusal) {
  json questions = json::parse(read_text(*dir + "/questions.json"));
  // Guards against a short or empty list, which would otherwise let the loop pass with little or
  // nothing checked.
  ASSERT_GE(questions.size(), 30u);
  int right = 0;
  for (const json& q : questions) {
    std::string question = q["question"];
    std::string answer = ask(question);
    // The figure comes first: it must stand in the answer's opening paragraph.
    std::string opening = answer.substr(0, answer.find("\n\n"));
    // When the answer has no blank line, find returns npos and the opening is the whole answer.
    bool ok = true;
    if (q["refuse"].get<bool>()) {
      // A refusal is recognised by what is absent: "Read as:" must not occur anywhere in the
      // answer.
      ok = answer.find("Read as:") == std::string::npos;
    } else {
      // True when every string of the list stands in the opening. An empty list counts as false,
      // so an unused "either" can't make a wrong answer pass.
      auto carries = [&](const json& figures) {
        bool all = !figures.empty();
        for (const json& e : figures) all = all && opening.find(e.get<std::string>()) != std::string::npos;
        return all;
      };
      // One of the two lists must be met in full; a figure from each is not enough. The "listed"
      // strings are then required as well, but may stand anywhere in the answer.
      ok = carries(q["expect"]) || carries(q["either"]);
      for (const json& e : q["listed"]) ok = ok && answer.find(e.get<std::string>()) != std::string::npos;
    }
    right += ok ? 1 : 0;
    // Not fatal, so one wrong answer doesn't hide the rest. "expect" is printed for refusals too,
    // so each question needs that key.
    EXPECT_TRUE(ok) << question << "\n  expected " << q["expect"].dump()
                    << (q["refuse"].get<bool>() ? " (refusal)" : "") << "\n  got: " << answer.substr(0, 400);
  }
  // Printed on success as well, so the score can be read from the test log.
  std::printf("analyst evaluation: %d of %zu right\n", right, questions.size());
}

}  // namespace
}  // namespace velmora::testing
