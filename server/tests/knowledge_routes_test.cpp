// POST /api/agent/knowledge over HTTP, as the page sends it: every new account has a dataset in
// llm_user_settings from the start; PDF and DOCX uploads are indexed; files that cannot be read
// end in "error" with a reason; large files are refused; a dataset is reachable by its owner only.
#include <gtest/gtest.h>

#include "support/document_fixtures.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

// GoogleTest builds a new fixture for each test, so the server and both accounts start afresh.
// That is why the tests can sign in the same addresses again and expect exact document counts.
class KnowledgeRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    ada = server.signed_in("ada@example.com");
    bob = server.signed_in("bob@example.com");
    ada_dataset = dataset_of(ada);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // dataset id.
    ASSERT_FALSE(ada_dataset.empty());
  }

  // The dataset id the page finds: the first llm_user_settings document of the user.
  std::string dataset_of(const SignedIn& who) {
    // Settings documents are read through the accounts client with the v1 headers; the knowledge
    // route below goes through the api client with the JWT.
    auto res = server.accounts().Get(server.documents_path("llm_user_settings"), server.v1_headers(who.fallback));
    EXPECT_EQ(res->status, 200) << res->body;
    json docs = parse(res->body)["documents"];
    // The EXPECT above does not stop the function, so a failed or empty answer still gets here.
    // Returning "" avoids indexing an array that has no first element; callers check for the empty
    // string.
    if (!docs.is_array() || docs.empty()) return "";
    EXPECT_EQ(docs[0]["userId"], who.account.user_id);
    return docs[0].value("datasetId", "");
  }

  // The caller is identified by the JWT alone, while the dataset id travels in the body. That lets
  // a test sign in as Bob and name Ada's dataset.
  httplib::Result knowledge(const SignedIn& who, const json& body) {
    return server.api().Post("/api/agent/knowledge", server.api_headers(who.jwt), body.dump(), "application/json");
  }

  // A file that cannot be indexed still answers 200, with the failure in indexing_status, so the
  // default status fits those uploads too. Pass another status only where the request itself is
  // refused. The parsed body is returned either way, so callers can read the error.
  json upload(const SignedIn& who, const std::string& dataset, const std::string& name, const std::string& mime,
              const std::string& bytes, int expected_status = 200) {
    auto res = knowledge(who, {{"action", "uploadDocument"},
                               {"datasetId", dataset},
                               {"fileName", name},
                               {"mimeType", mime},
                               {"base64", base64(bytes)}});
    EXPECT_EQ(res->status, expected_status) << res->body;
    return parse(res->body);
  }

  json list(const SignedIn& who, const std::string& dataset) {
    auto res = knowledge(who, {{"action", "listDocuments"}, {"datasetId", dataset}, {"maxDocuments", 100}});
    EXPECT_EQ(res->status, 200) << res->body;
    return parse(res->body)["data"];
  }

  TestServer server;
  SignedIn ada, bob;
  std::string ada_dataset;
};

TEST_F(KnowledgeRoutes, UploadsAreIndexedAndListed) {
  json pdf = upload(ada, ada_dataset, "refunds.pdf", "application/pdf",
                    make_pdf({"Refund policy", "Refunds are paid within 30 days of a return."}));
  ASSERT_TRUE(pdf["document"]["id"].is_string());
  EXPECT_EQ(pdf["document"]["indexing_status"], "completed");
  // The two paragraphs hold 2 + 9 = 11 words. The loose bound proves that text was extracted
  // without fixing how the PDF's words are counted.
  EXPECT_GT(pdf["document"]["word_count"].get<int>(), 5);
  json docx = upload(ada, ada_dataset, "handbook.docx",
                     "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                     make_docx({"Expense policy", "Expenses above 500 need a director's approval."}));
  EXPECT_EQ(docx["document"]["indexing_status"], "completed");
  // The upload succeeds as a request although the image yields no text. Its record is kept with
  // the reason, which is why three documents are listed below.
  json image = upload(ada, ada_dataset, "logo.png", "image/png", "\x89PNG\r\n");
  EXPECT_EQ(image["document"]["indexing_status"], "error");
  EXPECT_NE(image["document"]["error"].get<std::string>().find("can't be indexed"), std::string::npos);

  json docs = list(ada, ada_dataset);
  ASSERT_EQ(docs.size(), 3u);
  // Names are compared as a set, so the check does not depend on the order of the listing.
  std::set<std::string> names;
  for (const json& d : docs) names.insert(d["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"refunds.pdf", "handbook.docx", "logo.png"}));

  // The reply carries the id at its top level as well as under "document". This deletion uses the
  // top-level one, and the shorter list afterwards shows that it names the stored record. A
  // document in "error" can be deleted like any other.
  auto deleted =
      knowledge(ada, {{"action", "deleteDocument"}, {"datasetId", ada_dataset}, {"documentId", image["id"]}});
  EXPECT_EQ(deleted->status, 200) << deleted->body;
  EXPECT_EQ(list(ada, ada_dataset).size(), 2u);
}

TEST_F(KnowledgeRoutes, AFileAbove25MegabytesIsRefusedWithAClearError) {
  // One byte over the limit: 25 × 1024 × 1024 + 1 = 26214401.
  std::string big(25 * 1024 * 1024 + 1, 'a');
  json refused = upload(ada, ada_dataset, "big.txt", "text/plain", big, 413);
  EXPECT_NE(refused["error"].get<std::string>().find("larger than 25 MB"), std::string::npos);
  // A refused file leaves no record behind, unlike a file that was accepted but could not be
  // indexed.
  EXPECT_TRUE(list(ada, ada_dataset).empty());
}

// The limit's edge: exactly 25 MB (25 × 1024 × 1024 bytes) is taken, one byte more is refused. An
// image, so the accepted file is stored without a long indexing run.
TEST_F(KnowledgeRoutes, ExactlyTwentyFiveMegabytesIsAcceptedAndOneByteMoreIsNot) {
  std::string at_limit = "\x89PNG\r\n";
  // resize keeps the six leading bytes and fills the rest with 'p'. Base64 turns both this file
  // and the one a byte longer into 34952536 characters, differing in padding, so the length of the
  // encoded text cannot tell them apart; the decoded bytes have to be counted.
  at_limit.resize(26214400, 'p');
  json accepted = upload(ada, ada_dataset, "poster.png", "image/png", at_limit, 200);
  EXPECT_EQ(accepted["document"]["name"], "poster.png");
  // The size reported is that of the decoded file, not of the longer base64 text.
  EXPECT_EQ(accepted["document"]["size"], 26214400);
  std::string over = at_limit + "p";
  json refused = upload(ada, ada_dataset, "poster-2.png", "image/png", over, 413);
  EXPECT_EQ(refused["code"], "FILE_TOO_LARGE");
  json docs = list(ada, ada_dataset);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]["name"], "poster.png");
}

TEST_F(KnowledgeRoutes, NoOneElseReachesADataset) {
  json doc = upload(ada, ada_dataset, "secret.txt", "text/plain", "The codename is Bluebird.");
  std::string id = doc["id"];
  // Bob sends well-formed requests with Ada's real dataset and document ids, so a refusal can only
  // come from who he is.
  for (const json& body : {json{{"action", "listDocuments"}, {"datasetId", ada_dataset}},
                           json{{"action", "deleteDocument"}, {"datasetId", ada_dataset}, {"documentId", id}},
                           json{{"action", "uploadDocument"},
                                {"datasetId", ada_dataset},
                                {"fileName", "x.txt"},
                                {"base64", base64("x")}}}) {
    auto res = knowledge(bob, body);
    EXPECT_EQ(res->status, 403) << body.dump() << " " << res->body;
    EXPECT_NE(res->body.find("permission"), std::string::npos);
  }
  // Bob's own dataset does not hold Ada's document, and deleting it through his dataset fails.
  std::string bob_dataset = dataset_of(bob);
  ASSERT_FALSE(bob_dataset.empty());
  // If both accounts shared one dataset, the checks after this would say nothing about separation.
  EXPECT_NE(bob_dataset, ada_dataset);
  EXPECT_TRUE(list(bob, bob_dataset).empty());
  auto res = knowledge(bob, {{"action", "deleteDocument"}, {"datasetId", bob_dataset}, {"documentId", id}});
  // The dataset is Bob's, so access to it is granted and the answer is 404 rather than 403: the
  // document id is looked up inside the named dataset.
  EXPECT_EQ(res->status, 404);
  // One document left for Ada shows that none of Bob's deletions took effect and that his upload
  // added nothing.
  EXPECT_EQ(list(ada, ada_dataset).size(), 1u);
}

TEST_F(KnowledgeRoutes, BadRequestsSayWhatIsWrong) {
  struct Case {
    json body;
    int status;
    std::string text;
  };
  // Each body has one thing wrong and is otherwise usable, so the expected text can be tied to
  // that one cause. "***" lies outside the base64 alphabet, which separates a bad value from the
  // missing one in the row before it.
  const Case cases[] = {
      {{{"action", "rename"}, {"datasetId", ada_dataset}}, 400, "Unknown knowledge action"},
      {{{"action", "listDocuments"}}, 400, "datasetId is required"},
      {{{"action", "uploadDocument"}, {"datasetId", ada_dataset}, {"fileName", "a.txt"}}, 400, "fileName and base64"},
      {{{"action", "uploadDocument"}, {"datasetId", ada_dataset}, {"fileName", "a.txt"}, {"base64", "***"}},
       400,
       "not valid base64"},
      {{{"action", "deleteDocument"}, {"datasetId", ada_dataset}}, 400, "documentId is required"},
  };
  for (const Case& c : cases) {
    auto res = knowledge(ada, c.body);
    EXPECT_EQ(res->status, c.status) << c.body.dump();
    EXPECT_NE(res->body.find(c.text), std::string::npos) << res->body;
  }
  // The body also lacks datasetId, which earns a signed-in caller a 400. Getting 401 shows that
  // the sign-in is checked first.
  auto anonymous =
      server.api().Post("/api/agent/knowledge", json{{"action", "listDocuments"}}.dump(), "application/json");
  EXPECT_EQ(anonymous->status, 401);
}

TEST(KnowledgeQuota, AWorkspaceKeepsNoMoreThanItsQuota) {
  // The quota is part of the server's configuration, so this test starts its own server instead of
  // using the fixture.
  TestServer server([](ServerConfig& cfg) { cfg.knowledge_quota_bytes = 5000; });
  SignedIn ada = server.signed_in("ada@example.com");
  auto res = server.accounts().Get(server.documents_path("llm_user_settings"), server.v1_headers(ada.fallback));
  std::string dataset = parse(res->body)["documents"][0].value("datasetId", "");
  // The size is that of the file before base64, which is what the quota counts.
  auto upload = [&](const std::string& name, size_t size) {
    return server.api().Post("/api/agent/knowledge", server.api_headers(ada.jwt),
                             json{{"action", "uploadDocument"},
                                  {"datasetId", dataset},
                                  {"fileName", name},
                                  {"mimeType", "text/plain"},
                                  {"base64", base64(std::string(size, 'w'))}}
                                 .dump(),
                             "application/json");
  };
  // The rows run in order against one running total: 2000, then 4000; c.txt would make 6000 and is
  // refused; d.txt then brings it to exactly 5000, which is allowed. That last row also shows that
  // the refused file was not counted.
  struct Case {
    const char* name;
    size_t size;
    int status;
  } cases[] = {{"a.txt", 2000, 200}, {"b.txt", 2000, 200}, {"c.txt", 2000, 413}, {"d.txt", 1000, 200}};
  for (const auto& c : cases) {
    auto r = upload(c.name, c.size);
    // An httplib result is empty when the request itself failed, so it must be checked before it
    // is dereferenced.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    if (c.status == 413) {
      // 5000 bytes are 4.88 KB, and the message rounds down to 4. Changing the quota above changes
      // this text.
      EXPECT_EQ(parse(r->body)["message"],
                "Your workspace's knowledge storage is full (4 KB). Delete documents you no longer need, then upload "
                "again.");
      EXPECT_EQ(parse(r->body)["code"], "QUOTA_EXCEEDED");
    }
  }
}

}  // namespace
}  // namespace velmora::testing
