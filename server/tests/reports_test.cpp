// The report store and the history search: reports added by the operator (and by the analyst
// through the same repository call) are listed for their owner only, newest first, and deleted
// by the owner only; the full-text search finds a conversation by a word of its question or
// answer, only among the caller's own, and takes any text without breaking.
#include <gtest/gtest.h>

#include <filesystem>

#include "chat_support.h"
#include "conversations/conversation_search_repo.h"
#include "reports/reports_repo.h"

namespace velmora::testing {
namespace {

// GoogleTest builds this fixture anew for each test, so each starts with its own server and no
// reports. The order of the fields matters: ada_ and bob_ are initialised through server_, which
// must therefore be declared before them.
class Reports : public ::testing::Test {
 protected:
  TestServer server_;
  SignedIn ada_ = server_.signed_in("ada@example.com");
  SignedIn bob_ = server_.signed_in("bob@example.com");

  httplib::Result get(const std::string& path, const std::string& jwt) {
    return server_.api().Get(path, server_.api_headers(jwt));
  }
  std::string list_path(const SignedIn& who) {
    return "/api/reports?userId=" + who.account.user_id + "&organisationId=" + who.account.organisation_id +
           "&limit=100";
  }
  json documents(const SignedIn& who) {
    auto res = get(list_path(who), who.jwt);
    // EXPECT and not ASSERT, because ASSERT leaves with a bare return and cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    return parse(res->body)["documents"];
  }
};

TEST_F(Reports, AddedReportsAreListedNewestFirstWithTheirBodies) {
  // The report goes in as standard input. Title and period are taken from the JSON, and the
  // workspace from the user, since the command names neither.
  json structured = server_.admin({"add-report", "--user", ada_.account.user_id},
                                  R"({"title":"Q3 sales","period":"Q3 2026","summary":"Up 4 %"})");
  EXPECT_EQ(structured["title"], "Q3 sales");
  EXPECT_EQ(structured["organisationId"], ada_.account.organisation_id);
  // Moves the server's clock by a second so that the two creation times differ; without it the
  // newest-first order below would not be determined.
  server_.advance_clock_ms(1000);
  // Markdown has no fields to read a title or period from, so both are given as flags.
  json markdown = server_.admin({"add-report", "--user", ada_.account.user_id, "--title", "Notes", "--period", "May"},
                                "# Notes\n\n| a |\n|---|\n| 1 |\n");

  json docs = documents(ada_);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0]["$id"], markdown["$id"]);
  // A Markdown body comes back as a string, unchanged to the last line end, while the structured
  // one below is still an object with fields.
  EXPECT_EQ(docs[0]["report_json"], "# Notes\n\n| a |\n|---|\n| 1 |\n");
  EXPECT_EQ(docs[0]["period"], "May");
  EXPECT_EQ(docs[1]["report_json"]["summary"], "Up 4 %");
  EXPECT_EQ(docs[1]["period"], "Q3 2026");
  EXPECT_TRUE(docs[1]["created_at"].get<std::string>().ends_with("Z"));

  // Only the owner sees them.
  EXPECT_EQ(documents(bob_).size(), 0u);
  // The query forms the screen sends: without a workspace, and a smaller limit.
  auto no_workspace = get("/api/reports?userId=" + ada_.account.user_id + "&limit=1", ada_.jwt);
  ASSERT_TRUE(no_workspace);
  // Two reports exist, so a single one shows that the limit was applied.
  EXPECT_EQ(parse(no_workspace->body)["documents"].size(), 1u);
}

TEST_F(Reports, RefusalsOfTheListing) {
  // The strings are owned here because the paths are joined at run time; pointers into those
  // temporaries would dangle before the loop runs.
  struct Case {
    std::string what;
    std::string path;
    std::string jwt;
    int status;
  } cases[] = {
      {"another user's id", "/api/reports?userId=" + bob_.account.user_id, ada_.jwt, 403},
      {"another workspace",
       "/api/reports?userId=" + ada_.account.user_id + "&organisationId=" + bob_.account.organisation_id, ada_.jwt,
       403},
      {"a limit that is no number", "/api/reports?userId=" + ada_.account.user_id + "&limit=lots", ada_.jwt, 400},
      {"no token", "/api/reports?userId=" + ada_.account.user_id, "", 401},
  };
  for (const Case& c : cases) {
    auto res = get(c.path, c.jwt);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
    // A 403 must also say that permission is lacking; for the other statuses the code alone is
    // checked.
    if (c.status == 403) {
      EXPECT_NE(res->body.find("permission"), std::string::npos) << c.what;
    }
  }
}

TEST_F(Reports, OnlyTheOwnerDeletes) {
  std::string id = server_.admin({"add-report", "--user", ada_.account.user_id}, R"({"title":"Mine"})")["$id"];
  auto intruder = server_.api().Delete("/api/reports/" + id, server_.api_headers(bob_.jwt));
  ASSERT_TRUE(intruder);
  // Someone else's report answers 404 and not 403, the same as one that no longer exists, so the
  // reply does not reveal that the id is in use.
  EXPECT_EQ(intruder->status, 404);
  // The status alone would not show whether the report was deleted anyway.
  EXPECT_EQ(documents(ada_).size(), 1u);

  auto mine = server_.api().Delete("/api/reports/" + id, server_.api_headers(ada_.jwt));
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->status, 200) << mine->body;
  EXPECT_EQ(documents(ada_).size(), 0u);
  auto again = server_.api().Delete("/api/reports/" + id, server_.api_headers(ada_.jwt));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
}

TEST_F(Reports, SavingChecksItsInput) {
  // Calls the repository without going through HTTP, so its own checks are tested and not those of
  // a route.
  const db::Store& store = server_.ctx().store;
  // Refused for the empty user id, as the body is a valid object. The next call has a user but an
  // array as its body, which is refused too.
  EXPECT_FALSE(reports::save_report(store, {"", "", "T", "", json::object()}));
  EXPECT_FALSE(reports::save_report(store, {ada_.account.user_id, "", "T", "", json::array()}));
  auto titled =
      reports::save_report(store, {ada_.account.user_id, "", "", "", json{{"title", "From body"}, {"period", "W1"}}});
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->title, "From body");
  EXPECT_EQ(titled->period, "W1");
  // A plain string is accepted as a body but offers no title, so the default one is used.
  auto untitled = reports::save_report(store, {ada_.account.user_id, "", "", "", json("plain")});
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, "Velmora report");
}

TEST(HistorySearch, FindsTheCallersConversationsByAWordOfAQuestionOrAnAnswer) {
  TestServer server;
  SignedIn ada = server.signed_in("ada@example.com");
  SignedIn bob = server.signed_in("bob@example.com");
  std::string id = ask_agent(server, ada.jwt, "Summarise my pineapple shipments")["conversationId"];
  ASSERT_FALSE(id.empty());
  // The wording of the answer is up to the agent, so the test fetches it and chooses its search
  // word from what was actually said.
  auto messages = server.api().Get("/api/ai/chat/messages?conversationId=" + id, server.api_headers(ada.jwt));
  ASSERT_TRUE(messages);
  std::string answer = parse(messages->body)["data"][0]["answer"];
  ASSERT_FALSE(answer.empty());
  // A word of the answer that is not in the question.
  std::string word;
  // There is no break, so the last candidate found wins: with "data" and "import" both in the
  // answer, the word is "import". The question contains none of them, so a hit can only come from
  // the answer.
  for (const char* candidate : {"workspace", "data", "source", "sources", "connect", "import"})
    if (answer.find(candidate) != std::string::npos) word = candidate;
  ASSERT_FALSE(word.empty()) << answer;

  auto search = [&](const SignedIn& who, const std::string& text) {
    // The text is percent-encoded because the odd inputs below hold quotes, spaces and semicolons
    // that would otherwise break the URL.
    auto res = server.api().Get(
        "/api/ai/chat/conversations?source=chat%2Cvelmora-agent&search=" + httplib::detail::encode_query_param(text),
        server.api_headers(who.jwt));
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << text << ": " << res->body;
    return parse(res->body)["data"];
  };
  // Only the start of "pineapple" is given, so this also checks that words match by prefix.
  json by_question = search(ada, "pineap");
  ASSERT_EQ(by_question.size(), 1u);
  EXPECT_EQ(by_question[0]["id"], id);
  EXPECT_EQ(by_question[0]["match"]["field"], "query");
  EXPECT_NE(by_question[0]["match"]["snippet"].get<std::string>().find("pineapple"), std::string::npos);

  json by_answer = search(ada, word);
  ASSERT_EQ(by_answer.size(), 1u);
  EXPECT_EQ(by_answer[0]["match"]["field"], "answer");

  EXPECT_EQ(search(bob, "pineapple").size(), 0u);
  // These are pieces of full-text query syntax and SQL, plus the empty text. The results are
  // ignored, since the lambda already expects status 200 for each.
  for (const char* odd : {"\"", "pine\" OR answer:*", "NEAR(a b)", "*", "-", "' ; DROP TABLE messages; --", ""})
    search(ada, odd);

  auto gone = server.api().Delete("/api/ai/chat/conversations/" + id, server.api_headers(ada.jwt));
  ASSERT_TRUE(gone);
  // Deleting the conversation must also take its messages out of the search.
  EXPECT_EQ(search(ada, "pineapple").size(), 0u);
}

TEST(HistorySearch, MessagesStoredBeforeTheIndexAreFound) {
  // mkdtemp writes the chosen name over the X characters, so it needs a writable array and not a
  // string literal.
  char dir_template[] = "/tmp/velmora-search-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string path = dir + "/velmora.db";
  {
    // The rows go in through this handle, and the plain open below has to bring them into the
    // index itself, since no message is written after it.
    db::Database old(path, 2);
    db::Connection conn = old.acquire();
    // No column names are given, so each VALUES list must match its table at this stage of the
    // schema, column for column.
    conn.exec(
        "INSERT INTO users VALUES ('u1', 'old@example.com', 'Old', 'hash', 1, 1);"
        "INSERT INTO conversations VALUES ('c1', 'u1', NULL, 'Old', 'velmora-agent', 1, 1);"
        "INSERT INTO messages VALUES ('m1', 'c1', 'How are the avocados?', 'Avocado stock is low', '[]', NULL, NULL, "
        "1);");
  }
  db::Database upgraded(path);
  // The store takes its time from a function; a constant one keeps the test independent of the
  // real clock.
  db::Store store{upgraded, [] { return int64_t{5}; }};
  auto hits = conversations::search_conversations(store, "u1", "avocado", {}, 10);
  // The word occurs in both the question and the answer, yet one hit is returned, and it names the
  // question.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].conversation.id, "c1");
  EXPECT_EQ(hits[0].field, "query");
  EXPECT_TRUE(conversations::search_conversations(store, "someone-else", "avocado", {}, 10).empty());
  std::filesystem::remove_all(dir);
}

TEST(HistorySearch, QueriesQuoteEveryWord) {
  // Each word is quoted and followed by a star for prefix matching, and the double space does not
  // produce an empty word between them.
  EXPECT_EQ(conversations::fts_query("Revenue  Q3"), "\"Revenue\"* \"Q3\"*");
  // The quote, colon and star of the input are dropped. OR ends up inside quotes, where FTS5 takes
  // it as a word to find and not as an operator.
  EXPECT_EQ(conversations::fts_query("pine\" OR answer:*"), "\"pine\"* \"OR\"* \"answer\"*");
  // A letter outside ASCII stays part of its word and does not split it.
  EXPECT_EQ(conversations::fts_query("Übersicht"), "\"Übersicht\"*");
  // Text without a single word gives an empty query, so callers must be ready for that result.
  EXPECT_EQ(conversations::fts_query("  --  "), "");
}

}  // namespace
}  // namespace velmora::testing
