// File names on every upload route: knowledge documents, chat attachments and attached tables,
// and whole files for analytics. A name that is too long, not UTF-8, or carries control
// characters, path separators or text-direction marks is refused with 400 INVALID_FILE_NAME
// before anything is stored; ordinary names from every script pass.
#include <gtest/gtest.h>

#include "chat_support.h"
#include "http/file_name.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

// Each case runs through file_name_problem, which returns an empty optional for an accepted name
// and otherwise a sentence saying why it was refused.
TEST(FileNameTest, OrdinaryNamesPassAndTheRestSayWhy) {
  // 255 bytes is the longest accepted name; the case that appends "b" makes 256 and is refused.
  // The limit counts bytes, so a non-ASCII name reaches it with fewer characters.
  const std::string longest(255, 'a');
  struct Case {
    // A std::string, not a C string, because one case holds a NUL in the middle and is built with
    // an explicit length of 7; otherwise it would end at "a". The "invoice" literal is split since
    // the "f" that follows would be read as part of the hex escape.
    std::string name;
    const char* problem;  // a part of the sentence; nullptr: accepted
  } cases[] = {
      {"Q1 sales (final).csv", nullptr},
      {"Umsätze März – 2024.xlsx", nullptr},
      {"売上データ.csv", nullptr},
      {"report: v2?.pdf", nullptr},
      {".hidden.csv", nullptr},
      {longest, nullptr},
      {"", "no name"},
      {longest + "b", "at most 255 bytes"},
      {"..", "not a file name"},
      {"../../etc/passwd", "/ or \\"},
      {"C:\\Windows\\win.ini", "/ or \\"},
      {std::string("a\0b.csv", 7), "control characters"},
      {"line\nbreak.csv", "control characters"},
      {"tab\t.csv", "control characters"},
      {"del\x7f.csv", "control characters"},
      {"c1\xc2\x85.csv", "control characters"},
      {"invoice\xe2\x80\xae"
       "fdp.exe",
       "text-direction"},
      {"isolate\xe2\x81\xa6.csv", "text-direction"},
      {"latin1 \xe9t\xe9.csv", "UTF-8"},
      {"overlong \xc0\xaf.csv", "UTF-8"},
      {"surrogate \xed\xa0\x80.csv", "UTF-8"},
      {"cut \xe2\x82", "UTF-8"},
  };
  for (const Case& c : cases) {
    auto problem = http::file_name_problem(c.name);
    if (!c.problem) {
      EXPECT_FALSE(problem) << c.name << ": " << problem.value_or("");
    } else {
      // Stops the test here on an empty optional, which the next two checks dereference.
      ASSERT_TRUE(problem) << c.name;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << c.name << ": " << *problem;
      // Whatever the reason, the sentence must also tell the user what to do.
      EXPECT_NE(problem->find("Rename the file"), std::string::npos) << *problem;
    }
  }
}

TEST(FileNameTest, EveryUploadRouteRefusesABadNameBeforeStoringAnything) {
  TestServer server;
  SignedIn ada = server.signed_in("ada@example.com");
  // The dataset id comes from the first settings document of the new account; both the knowledge
  // upload and the listing below need it.
  auto dataset = [&] {
    auto res = server.accounts().Get(server.documents_path("llm_user_settings"), server.v1_headers(ada.fallback));
    return parse(res->body)["documents"][0].value("datasetId", "");
  }();
  // Short, valid UTF-8 and free of separators, so the direction mark is the only ground for
  // refusal.
  const std::string bad =
      "notes\xe2\x80\xae"
      "txt.exe";
  const std::string good = "notes.txt";
  auto knowledge = [&](const std::string& name) {
    return server.api().Post("/api/agent/knowledge", server.api_headers(ada.jwt),
                             json{{"action", "uploadDocument"},
                                  {"datasetId", dataset},
                                  {"fileName", name},
                                  {"mimeType", "text/plain"},
                                  {"base64", "aGVsbG8gd29ybGQ="}}
                                 .dump(),
                             "application/json");
  };
  auto chat_file = [&](const std::string& name) {
    json body = chat_body("What is in this file?");
    body["files"] = json::array({{{"name", name}, {"mimeType", "text/plain"}, {"base64", "aGVsbG8="}}});
    return post_chat(server, ada.jwt, body, "");
  };
  auto chat_table = [&](const std::string& name) {
    json body = chat_body("What is the total amount?");
    // One-element lists become JSON arrays here. With two string cells per row, nlohmann would
    // read the rows as key and value pairs and build an object, so they would need json::array.
    body["tables"] = json::array({{{"name", name}, {"headers", {"amount"}}, {"rows", {{"1"}, {"2"}}}}});
    return post_chat(server, ada.jwt, body, "");
  };
  // Only opens the upload: the name travels with the declared size and row count, so a refusal
  // comes before any piece of the file is sent.
  auto whole_file = [&](const std::string& name) {
    return server.api().Post("/api/data/whole-file?organisationId=" + ada.account.organisation_id,
                             server.api_headers(ada.jwt),
                             json{{"integrationId", "file_notes"},
                                  {"endpointId", "csv_notes"},
                                  {"sourceName", name},
                                  {"bytes", 10},
                                  {"rows", 1}}
                                 .dump(),
                             "application/json");
  };
  struct Route {
    const char* name;
    std::function<httplib::Result(const std::string&)> send;
  } routes[] = {
      {"knowledge", knowledge}, {"chat file", chat_file}, {"chat table", chat_table}, {"whole file", whole_file}};
  for (const Route& r : routes) {
    auto refused = r.send(bad);
    // A failed connection gives an empty result, which must not be dereferenced.
    ASSERT_TRUE(refused) << r.name;
    EXPECT_EQ(refused->status, 400) << r.name << ": " << refused->body;
    EXPECT_NE(refused->body.find("text-direction marks"), std::string::npos) << r.name << ": " << refused->body;
    // 304 bytes, past the limit of 255.
    auto too_long = r.send(std::string(300, 'x') + ".txt");
    EXPECT_EQ(too_long->status, 400) << r.name;
  }
  EXPECT_EQ(parse(knowledge(bad)->body)["code"], "INVALID_FILE_NAME");
  // Nothing was stored: the knowledge listing is empty, and the good name goes through.
  auto listing =
      server.api().Post("/api/agent/knowledge", server.api_headers(ada.jwt),
                        json{{"action", "listDocuments"}, {"datasetId", dataset}}.dump(), "application/json");
  // Must run before the good upload below, which would add to the total.
  EXPECT_EQ(parse(listing->body)["total"], 0) << listing->body;
  // The same requests succeed with an ordinary name, so the refusals above came from the name and
  // not from another field.
  EXPECT_EQ(knowledge(good)->status, 200);
  EXPECT_EQ(chat_file(good)->status, 200);
  EXPECT_EQ(whole_file("notes")->status, 201);
}

}  // namespace
}  // namespace velmora::testing
