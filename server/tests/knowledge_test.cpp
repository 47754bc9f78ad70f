// The knowledge store: text extraction of each document kind from fixtures made here, the
// passages and word counts kept, FTS ranking with snippets, and that a document is reached only
// through its owner, dataset and workspace.
#include <gtest/gtest.h>

#include <filesystem>

#include "knowledge/extract.h"
#include "knowledge/knowledge_documents_repo.h"
#include "support/document_fixtures.h"
#include "support/test_server.h"

namespace velmora::knowledge {
namespace {

TEST(KnowledgeExtract, ReadsEachKind) {
  struct Case {
    std::string name;
    std::string mime;
    std::string bytes;
    std::string expected;  // text that must come out
    std::string absent;    // text that must not
  };
  // Rows with an empty mime type must be recognised by the file name alone. Markdown keeps its
  // marks at this stage, hence "returned**" in the expected text. A CSV comma becomes a space,
  // JSON members come out as "key: value", and HTML character references are decoded: &#233;
  // becomes the bytes C3 A9.
  const Case cases[] = {
      {"notes.txt", "text/plain", "\xEF\xBB\xBFPlain notes about refunds.", "Plain notes about refunds.",
       "\xEF\xBB\xBF"},
      {"guide.md", "", "# Returns\n\nItems may be **returned** within 30 days.", "returned** within 30 days", ""},
      {"terms.csv", "text/csv", "term,meaning\nchurn,customers who leave", "churn customers who leave", ","},
      {"glossary.json", "application/json", R"({"ARR": "annual recurring revenue", "n": 3})",
       "ARR: annual recurring revenue", "{"},
      {"page.html", "text/html",
       "<html><head><style>p{color:red}</style><script>var x=1;</script></head><body><h1>Policy</h1><p>Fish &amp; "
       "chips "
       "&#233;t&eacute;</p></body></html>",
       "Fish & chips \xC3\xA9t", "color:red"},
      {"policy.pdf", "application/pdf",
       testing::make_pdf({"Refunds are accepted within 30 days.", "Keep the receipt."}),
       "Refunds are accepted within 30 days.", ""},
      {"handbook.docx", "",
       testing::make_docx({"Expenses need a manager's approval.", "Travel is booked through Ops & Co."}),
       "Travel is booked through Ops & Co.", "<w:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = extract_text(c.name, c.mime, c.bytes);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find(c.expected), std::string::npos) << *text;
    // Searching for an empty string finds it at position 0, so a row with nothing to exclude would
    // fail without this guard.
    if (!c.absent.empty()) {
      EXPECT_EQ(text->find(c.absent), std::string::npos) << *text;
    }
  }
  // The two paragraphs of the DOCX stay apart.
  Result<std::string> docx = extract_text("h.docx", "", testing::make_docx({"One.", "Two."}));
  EXPECT_EQ(*docx, "One.\nTwo.");
}

TEST(KnowledgeExtract, FilesThatCannotBeReadSayWhy) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  // The mime type is left empty below, so the extension picks the reader. "empty.txt" has no bytes
  // at all while "blank.md" has only white space, and the two get different reasons. A lone E9
  // byte is an unfinished UTF-8 sequence. The deep JSON is valid, 100000 arrays inside each other,
  // and is refused for its depth alone.
  const Case cases[] = {
      {"scan.png", "\x89PNG", "can't be indexed"},
      {"broken.pdf", "%PDF-1.4 not really", "could not be read"},
      {"empty.txt", "", "empty"},
      {"fake.docx", "not a zip", "not a valid Word document"},
      {"latin1.txt", "caf\xE9", "not UTF-8"},
      {"bad.json", "{", "not valid JSON"},
      {"deep.json", std::string(100000, '[') + std::string(100000, ']'), "nests deeper than 256"},
      {"blank.md", "  \n\n ", "no text"},
  };
  for (const Case& c : cases) {
    Result<std::string> text = extract_text(c.name, "", c.bytes);
    // Fatal, since error() is read on the next line and has meaning only for a failed result.
    ASSERT_FALSE(text) << c.name;
    EXPECT_NE(text.error().find(c.reason), std::string::npos) << c.name << ": " << text.error();
  }
}

TEST(KnowledgeExtract, HostileMarkupIsReadInOnePassAndBounded) {
  // Each of these took time that grew with the square of its size, or memory without bound.
  std::string ampersands =
      testing::make_docx_body("<w:p><w:r><w:t>" + std::string(400'000, '&') + "</w:t></w:r></w:p>");
  std::string scripts;
  // 40000 empty script elements leave nothing to read, so the right result is the "no text" error.
  for (int i = 0; i < 40'000; ++i) scripts += "<script></script>";
  // 80 << 20 is 80 MB of one repeated letter, above the 64 MB allowed after unpacking.
  std::string bomb = testing::make_docx_body("<w:p><w:r><w:t>" + std::string(80u << 20, 'a') + "</w:t></w:r></w:p>");
  // The packed file has to stay under 1 MB, or the case would no longer show that the limit
  // applies to the unpacked size and not to the size of the upload.
  ASSERT_LT(bomb.size(), 1u << 20) << "the bomb is small packed";
  std::string mixed = "<p>Kept</p>";
  // The opening tag is in capitals and the closing one is not, so the end of a style block must be
  // found without regard to case. If it were missed, the paragraphs after it would be lost.
  for (int i = 0; i < 20'000; ++i) mixed += "<STYLE>x{}</style><p>&amp;</p>";
  struct Case {
    const char* name;
    const std::string* bytes;
    const char* error;     // nullptr: read
    const char* contains;  // in the text or the error
  } cases[] = {
      {"amp.docx", &ampersands, "not well-formed XML", nullptr},
      {"scripts.html", &scripts, "no text", nullptr},
      {"bomb.docx", &bomb, "larger than 64 MB once unpacked", nullptr},
      {"mixed.html", &mixed, nullptr, "Kept\n\n&\n\n&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = extract_text(c.name, "", *c.bytes);
    if (c.error) {
      ASSERT_FALSE(text);
      EXPECT_NE(text.error().find(c.error), std::string::npos) << text.error();
    } else {
      ASSERT_TRUE(text) << text.error();
      // rfind with position 0 matches at the very start or not at all, so this is a prefix check
      // that never scans the long text. The message is printed as JSON to make the line breaks
      // visible.
      EXPECT_EQ(text->rfind(c.contains, 0), 0u) << nlohmann::json(text->substr(0, 40)).dump();
      EXPECT_EQ(text->find("x{}"), std::string::npos);
    }
  }
  // Entities a document declares itself are not expanded (a billion laughs stays small).
  std::string laughs =
      "<!DOCTYPE w:document [<!ENTITY a \"hahahahahahahahahaha\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>";
  // Each level names the one below ten times, so one d stands for 1000 copies of a, and the ten
  // here for 10000.
  std::string html = laughs + "<html><body><p>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</p><p>end</p></body></html>";
  Result<std::string> page = extract_text("laughs.html", "", html);
  // Refusing the page and reading it are both accepted. If it is read, the bound fails as soon as
  // the entities are expanded.
  if (page) {
    EXPECT_LT(page->size(), 20'000u);
  }
}

TEST(KnowledgeExtract, PassagesAndWordCounts) {
  EXPECT_EQ(count_words("  one two\nthree "), 3);
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "word" + std::to_string(i) + " ";
  std::vector<std::string> parts = passages(long_text, 120);
  // 300 words at no more than 120 to a passage need at least three passages.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(count_words(parts[0]), 120);
  // Line breaks and blank lines alone do not start a new passage; short paragraphs are gathered
  // into one until the word limit matters.
  EXPECT_EQ(passages("a\nb\n\nc", 120).size(), 1u);
  // Common words such as "what", "is" and "our" are dropped, the rest are put in lower case and
  // quoted, and OR lets a passage match on any one of them.
  EXPECT_EQ(match_expression("What is our refund policy?"), "\"refund\" OR \"policy\"");
  // Query syntax in a question stays words.
  EXPECT_EQ(match_expression("refund\" NEAR(policy"), "\"refund\" OR \"near\" OR \"policy\"");
}

class KnowledgeStoreTest : public ::testing::Test {
 protected:
  // The store is built on the open database, so the database has to come first. The clock always
  // returns 1, so documents added here cannot be told apart by time.
  void SetUp() override {
    dir = testing::make_temp_dir("velmora-knowledge");
    database = std::make_unique<db::Database>(dir + "/velmora.db");
    store = std::make_unique<db::Store>(db::Store{*database, [] { return int64_t{1}; }});
  }
  // The reverse of SetUp: the store goes before the database it was built on, and the directory is
  // removed only once the database is closed.
  void TearDown() override {
    store.reset();
    database.reset();
    std::filesystem::remove_all(dir);
  }
  // Uploading takes two steps: add_document creates the record in the state "indexing", and
  // complete_document gives it its text and marks it completed. Tests that need an unfinished
  // document call add_document directly.
  std::string add(const Owner& owner, const std::string& name, const std::string& text) {
    StoredDocument d = add_document(*store, owner, name, "text/plain", static_cast<int64_t>(text.size()));
    complete_document(*store, d.id, text);
    return d.id;
  }
  std::string dir;
  std::unique_ptr<db::Database> database;
  std::unique_ptr<db::Store> store;
};

TEST_F(KnowledgeStoreTest, UploadsCutShortAreMarkedAsErrorsAtStartUp) {
  Owner me{"u1", "org1", "ds1"};
  StoredDocument cut = add_document(*store, me, "cut.pdf", "application/pdf", 10);  // the server stopped here
  add(me, "done.md", "Finished text.");
  // The return value is the number of documents changed: 1 for cut.pdf, while the completed
  // done.md is left alone. The second call below returns 0, because a document already in "error"
  // is not counted again.
  EXPECT_EQ(fail_interrupted_documents(*store), 1);
  auto found = find_document(*store, me, cut.id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->indexing_status, "error");
  EXPECT_EQ(found->error, "The upload was interrupted before the document was indexed. Upload it again.");
  EXPECT_EQ(fail_interrupted_documents(*store), 0);
  // The interrupted upload still counts with its declared 10 bytes; "Finished text." adds 14.
  EXPECT_EQ(workspace_bytes(*store, "org1"), 10 + 14);
}

TEST_F(KnowledgeStoreTest, RanksTheBestPassageFirstWithASnippet) {
  Owner me{"u1", "org1", "ds1"};
  add(me, "travel.md", "Travel policy. Flights are booked in economy. Hotels up to 150 a night.");
  add(me, "refunds.md",
      "Refund policy. A refund is paid within 30 days. Refunds need the receipt. Refund questions go to finance.");
  add(me, "misc.md", "The office opens at nine.");
  // Of the three documents only refunds.md contains a word of this question, so it must come first
  // whatever the scores are.
  std::vector<SearchHit> hits = search(*store, "u1", "org1", "How do refunds work?", 5);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].name, "refunds.md");
  // The snippet marks the matched words with "**".
  EXPECT_NE(hits[0].snippet.find("**"), std::string::npos) << hits[0].snippet;
  EXPECT_NE(hits[0].passage.find("within 30 days"), std::string::npos);
  for (const SearchHit& h : hits) EXPECT_NE(h.name, "misc.md");
}

TEST_F(KnowledgeStoreTest, DocumentsBelongToTheirOwnerDatasetAndWorkspace) {
  Owner me{"u1", "org1", "ds1"};
  // Each of these owners differs from "me" in a single field, so an empty result can be put down
  // to that field.
  Owner other_user{"u2", "org1", "ds1"};
  Owner other_workspace{"u1", "org2", "ds1"};
  std::string id = add(me, "secret.md", "The launch codename is Bluebird.");
  EXPECT_EQ(list_documents(*store, me, 100).size(), 1u);
  EXPECT_TRUE(list_documents(*store, other_user, 100).empty());
  EXPECT_TRUE(list_documents(*store, other_workspace, 100).empty());
  EXPECT_TRUE(search(*store, "u2", "org1", "launch codename", 5).empty());
  EXPECT_TRUE(search(*store, "u1", "org2", "launch codename", 5).empty());
  EXPECT_FALSE(delete_document(*store, other_user, id));
  // The failed deletion must also have left the passages in place, which the return value alone
  // would not show.
  EXPECT_EQ(search(*store, "u1", "org1", "launch codename", 5).size(), 1u);
  EXPECT_TRUE(delete_document(*store, me, id));
  // Deleting has to remove the passages from the search index as well as the record; otherwise the
  // text could still be found.
  EXPECT_TRUE(search(*store, "u1", "org1", "launch codename", 5).empty());
}

TEST_F(KnowledgeStoreTest, StatusGoesFromIndexingToCompletedOrError) {
  Owner me{"u1", "org1", "ds1"};
  StoredDocument d = add_document(*store, me, "a.pdf", "application/pdf", 10);
  EXPECT_EQ(find_document(*store, me, d.id)->indexing_status, "indexing");
  fail_document(*store, d.id, "The PDF could not be read; the file may be damaged.");
  // The document is read again from the store, because d is the copy returned by add_document and
  // fail_document was given only its id.
  StoredDocument failed = *find_document(*store, me, d.id);
  EXPECT_EQ(failed.indexing_status, "error");
  EXPECT_EQ(failed.to_json()["error"], "The PDF could not be read; the file may be damaged.");
  std::string ok = add(me, "b.txt", "three small words");
  EXPECT_EQ(find_document(*store, me, ok)->indexing_status, "completed");
  // word_count is dereferenced, so it must have been set by the time a document is completed.
  EXPECT_EQ(*find_document(*store, me, ok)->word_count, 3);
}

}  // namespace
}  // namespace velmora::knowledge
