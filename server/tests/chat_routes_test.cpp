// POST /api/ai/chat and the conversation endpoints over real HTTP against an in-process server:
// answers computed from the workspace's stored data, stored exchanges, usage, listings and errors.
#include <gtest/gtest.h>

#include "chat_support.h"
#include "conversations/conversation_repo.h"
#include "db/documents_repo.h"
#include "util/crypto.h"

namespace velmora::testing {
namespace {

// Checks the chat routes from the outside: a test puts data into an in-process server, asks a
// question or calls a listing, then reads the outcome back through a different endpoint.
// Googletest builds a new fixture object for each test, so the server, its stored data and the
// signed-in account ada_ are fresh and no test depends on another. Settings, imported rows and
// plan changes must be in place before the question that relies on them. Failures inside the
// helpers are recorded against the running test, but do not by themselves stop it.
class ChatRoutes : public ::testing::Test {
 protected:
  void SetUp() override { ada_ = server_.signed_in("ada@example.com"); }

  const std::string& org() const { return ada_.account.organisation_id; }

  // Writes one setting for the workspace, or for the signed-in user within it when user_scope adds
  // the userId. The fatal assertions return from this helper alone, so a test carries on after a
  // failed write and may then report follow-on errors.
  void post_setting(const std::string& key, const json& value, bool user_scope) {
    json body{{"organisationId", org()}, {"settingKey", key}, {"settingValue", value}};
    if (user_scope) body["userId"] = ada_.account.user_id;
    auto res = server_.api().Post("/api/settings", server_.api_headers(ada_.jwt), body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // A CSV import of `rows` rows (Region, Revenue) the way the client writes one.
  void import_sales(int rows) {
    // The id file_sales has to match the integration_id of the rows stored below, because that id
    // is what links them to this source.
    post_setting("integrations_config",
                 json::array({{{"id", "file_sales"},
                               {"name", "Sales 2024"},
                               {"type", "csv"},
                               {"enabled", true},
                               {"endpoints", json::array()},
                               {"lastSyncStatus", "success"}}}),
                 true);
    for (int i = 0; i < rows; ++i) {
      // Revenue is kept as text, as a CSV cell would be, so the server has to recognise the
      // numbers itself. With rows = 4 the values are "10", "20", "30" and "40", and the regions
      // alternate North, South, North, South.
      json raw{{"Region", i % 2 == 0 ? "North" : "South"},
               {"Revenue", std::to_string((i + 1) * 10)},
               {"_rowIndex", i},
               {"_totalRows", rows}};
      // raw_data holds the row as a JSON string inside the JSON document, so it is encoded twice.
      // The record_key counts from 0 while the label counts from 1.
      json doc{{"integration_id", "file_sales"},
               {"endpoint_id", "csv_sales.csv"},
               {"source_type", "csv"},
               {"data_type", "Sales 2024"},
               {"organisation_id", org()},
               {"raw_data", raw.dump()},
               {"record_key", "csv_sales.csv_row_" + std::to_string(i)},
               {"label", "Sales 2024 - Row " + std::to_string(i + 1)},
               {"synced_at", "2026-12-01T10:00:00.000Z"}};
      auto res = server_.accounts().Post(server_.documents_path("integration_data"), server_.v1_headers(ada_.fallback),
                                         json{{"documentId", "unique()"}, {"data", doc}}.dump(), "application/json");
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 201) << res->body;
    }
  }

  // Fetches a path as the signed-in user and checks the status without stopping, so the parsed
  // body comes back even when the status is wrong. Error tests pass the expected status and ignore
  // the result; a missing response yields null.
  json get_json(const std::string& path, int expected_status = 200) {
    auto res = server_.api().Get(path, server_.api_headers(ada_.jwt));
    if (!res) {
      ADD_FAILURE() << "no response for " << path;
      return nullptr;
    }
    EXPECT_EQ(res->status, expected_status) << path << ": " << res->body;
    return parse(res->body);
  }

  // Reads the workspace's running total. A body without a numeric tokensUsed makes the conversion
  // throw, which fails the test instead of passing as zero.
  int64_t tokens_used() { return get_json("/api/ai/usage?organisationId=" + org())["tokensUsed"].get<int64_t>(); }

  TestServer server_;
  SignedIn ada_;
};

TEST_F(ChatRoutes, AnswerComesFromTheWorkspaceDataAndIsStored) {
  post_setting("workspace_context", {{"companyName", "Acme"}, {"description", "Garden tools"}}, false);
  import_sales(4);
  auto res = post_chat(server_, ada_.jwt, chat_body("Summarise Sales 2024"));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
  std::vector<StreamEvent> events = parse_event_stream(res->body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().type, "session.started");
  EXPECT_EQ(events.back().type, "done");
  std::string text;
  // The answer arrives in pieces, so the token events are joined in stream order before anything
  // is searched for; a phrase could be split between two of them.
  for (const StreamEvent& e : events) {
    if (e.type == "token") text += e.data["content"].get<std::string>();
  }
  // Two fields means Region and Revenue: the underscore-prefixed bookkeeping entries of each row
  // must not be counted.
  EXPECT_NE(text.find("I profiled 4 records with 2 fields"), std::string::npos) << text;
  // The four revenues 10, 20, 30 and 40 add up to 100, and 100 / 4 gives the average of 25.
  EXPECT_NE(text.find("total 100 · average 25 · from 10 to 40"), std::string::npos) << text;

  // A reference into events, so that vector must stay alive and unchanged while done is in use.
  const json& done = events.back().data;
  std::string id = done["conversationId"];
  EXPECT_EQ(id.size(), 20u);
  EXPECT_GT(done["usage"]["totalTokens"].get<int64_t>(), 0);

  json messages = get_json("/api/ai/chat/messages?conversationId=" + id);
  ASSERT_EQ(messages["data"].size(), 1u);
  const json& m = messages["data"][0];
  EXPECT_EQ(m["query"], "Summarise Sales 2024");
  // The stored answer must equal the joined stream exactly, so reopening a conversation shows the
  // same text that was streamed.
  EXPECT_EQ(m["answer"], text);
  EXPECT_EQ(m["sources"], json::array({{{"name", "Sales 2024"}}}));
  EXPECT_EQ(m["usage"], done["usage"]);
  EXPECT_EQ(m["richResponse"], done["richResponse"]);
  // The two bounds pin the unit to seconds: a present-day time in milliseconds has 13 digits and
  // would exceed the upper bound.
  EXPECT_GT(m["created_at"].get<int64_t>(), 1'700'000'000);
  EXPECT_LT(m["created_at"].get<int64_t>(), 10'000'000'000);

  // A follow-up in the same conversation refers back to the source of the previous answer.
  json follow_up = ask_agent(server_, ada_.jwt, "And how many records does it have?", id);
  EXPECT_EQ(follow_up["conversationId"], id);
  // Messages are listed oldest first, so index 1 is the follow-up.
  json second = get_json("/api/ai/chat/messages?conversationId=" + id)["data"][1];
  EXPECT_NE(second["answer"].get<std::string>().find("**Sales 2024** holds **4 records**"), std::string::npos)
      << second["answer"];

  // Two exchanges still make one conversation, and it keeps the name taken from its first
  // question.
  json list = get_json("/api/ai/chat/conversations?source=velmora-agent");
  ASSERT_EQ(list["data"].size(), 1u);
  EXPECT_EQ(list["data"][0]["id"], id);
  EXPECT_EQ(list["data"][0]["name"], "Summarise Sales 2024");
  EXPECT_EQ(list["data"][0]["source"], "velmora-agent");
}

TEST_F(ChatRoutes, ConversationContinuesAndUsageGrows) {
  // The baseline is read before the first question, so the final check compares growth and does
  // not assume the counter starts at zero.
  int64_t before = tokens_used();
  json first = ask_agent(server_, ada_.jwt, "hello");
  std::string id = first["conversationId"];
  json second = ask_agent(server_, ada_.jwt, "What data do I have?", id);
  EXPECT_EQ(second["conversationId"], id);
  json messages = get_json("/api/ai/chat/messages?conversationId=" + id);
  ASSERT_EQ(messages["data"].size(), 2u);
  EXPECT_EQ(messages["data"][0]["query"], "hello");
  EXPECT_EQ(messages["data"][1]["query"], "What data do I have?");
  EXPECT_EQ(get_json("/api/ai/chat/conversations?source=all")["data"].size(), 1u);
  // The total must grow by exactly what the two completion events reported, which catches both a
  // missed charge and a double one.
  EXPECT_EQ(tokens_used(),
            before + first["usage"]["totalTokens"].get<int64_t>() + second["usage"]["totalTokens"].get<int64_t>());
}

TEST_F(ChatRoutes, AnInteractionIsStoredWithTheAnswer) {
  json done = ask_agent(server_, ada_.jwt, "Help me connect a business integration");
  EXPECT_EQ(done["interaction"]["kind"], "choice");
  json messages = get_json("/api/ai/chat/messages?conversationId=" + done["conversationId"].get<std::string>());
  // The completion event carries the interaction at its top level, while the stored message keeps
  // it inside richResponse; both must be the same value.
  EXPECT_EQ(messages["data"][0]["richResponse"]["interaction"], done["interaction"]);
}

TEST_F(ChatRoutes, JsonAnswerWhenOnlyJsonIsAccepted) {
  auto res = post_chat(server_, ada_.jwt, chat_body("hi", "chat"), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  json body = parse(res->body);
  EXPECT_NE(body["answer"].get<std::string>().find("I'm Velmora"), std::string::npos);
  EXPECT_EQ(body["conversationId"].get<std::string>().size(), 20u);
  EXPECT_GT(body["usage"]["totalTokens"].get<int64_t>(), 0);
  // The JSON form must store its exchange just as the streamed form does.
  EXPECT_EQ(
      get_json("/api/ai/chat/messages?conversationId=" + body["conversationId"].get<std::string>())["data"].size(), 1u);
  // Anything else in Accept (or no Accept at all) streams.
  for (std::string accept : {"", "*/*", "application/json, text/event-stream"}) {
    // For the empty string post_chat adds no Accept header of its own. The last value names both
    // types, and the stream wins.
    auto streamed = post_chat(server_, ada_.jwt, chat_body("hi", "chat"), accept);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->get_header_value("Content-Type"), "text/event-stream") << accept;
  }
}

TEST_F(ChatRoutes, RefusedRequestsSayWhy) {
  SignedIn bob = server_.signed_in("bob@example.com");
  // Bob's conversation really exists, so the 404 expected for it below comes from ownership. It
  // matches the answer for an unknown id, so a caller cannot tell the two apart.
  std::string bobs_conversation = ask_agent(server_, bob.jwt, "hi")["conversationId"];
  // One refused request per row. An empty jwt sends no token header, and an empty code skips the
  // check of the code field, as for malformed JSON, where the status and the error text are
  // checked.
  struct Case {
    std::string name;
    std::string jwt;
    std::string body;
    int status;
    std::string code;
  } cases[] = {
      {"no token", "", chat_body("hi").dump(), 401, "UNAUTHORIZED"},
      {"forged token", ada_.jwt + "x", chat_body("hi").dump(), 401, "UNAUTHORIZED"},
      {"malformed JSON", ada_.jwt, "{\"message\":", 400, ""},
      {"no message", ada_.jwt, json{{"mode", "agent"}}.dump(), 400, "INVALID_ARGUMENT"},
      {"blank message", ada_.jwt, chat_body("   ").dump(), 400, "INVALID_ARGUMENT"},
      {"unknown mode", ada_.jwt, chat_body("hi", "fast").dump(), 400, "INVALID_ARGUMENT"},
      {"files not a list", ada_.jwt,
       [] {
         json b = chat_body("hi");
         b["files"] = "x";
         return b.dump();
       }(),
       400, "INVALID_ARGUMENT"},
      {"another user's id", ada_.jwt,
       [&] {
         // chat_body sends an empty user_id, so the row has to put Bob's id in explicitly; the
         // token still belongs to Ada.
         json b = chat_body("hi");
         b["user_id"] = bob.account.user_id;
         return b.dump();
       }(),
       403, "FORBIDDEN"},
      {"another workspace", ada_.jwt,
       [&] {
         json b = chat_body("hi");
         b["organisationId"] = bob.account.organisation_id;
         return b.dump();
       }(),
       403, "FORBIDDEN"},
      {"another user's conversation", ada_.jwt, chat_body("hi", "agent", bobs_conversation).dump(), 404, "NOT_FOUND"},
      {"unknown conversation", ada_.jwt, chat_body("hi", "agent", "nope").dump(), 404, "NOT_FOUND"},
  };
  for (const Case& c : cases) {
    // Built by hand because post_chat takes a json value and could not send the truncated body of
    // the malformed row.
    httplib::Headers headers{{"Accept", "text/event-stream"}};
    if (!c.jwt.empty()) headers.emplace("X-Appwrite-JWT", c.jwt);
    auto res = server_.api().Post("/api/ai/chat", headers, c.body, "application/json");
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
    json body = parse(res->body);
    EXPECT_TRUE(body["error"].is_string() && !body["error"].get<std::string>().empty()) << c.name;
    if (!c.code.empty()) {
      EXPECT_EQ(body["code"], c.code) << c.name;
    }
  }
  // None of the refusals may leave a conversation behind. Bob's own does not appear, since the
  // list is read as Ada.
  EXPECT_EQ(get_json("/api/ai/chat/conversations")["data"].size(), 0u);
}

TEST_F(ChatRoutes, PlanAndCreditsGateTheAgent) {
  server_.admin({"set-usage", "--organisation", org(), "--plan", "free"});
  // On the free plan agent mode is refused while chat mode still answers, so the 403 depends on
  // the mode and not on the account as a whole.
  auto upgrade = post_chat(server_, ada_.jwt, chat_body("hi", "agent"));
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->status, 403);
  EXPECT_EQ(parse(upgrade->body)["code"], "AGENT_MODE_REQUIRES_UPGRADE");
  auto chat_mode = post_chat(server_, ada_.jwt, chat_body("hi", "chat"));
  ASSERT_TRUE(chat_mode);
  EXPECT_EQ(chat_mode->status, 200);

  server_.admin({"set-usage", "--organisation", org(), "--throttled", "true"});
  // Read after the successful chat request above, whose tokens are already counted; from here the
  // total must stand still.
  int64_t before = tokens_used();
  // Throttling stops both modes. Agent mode now gets 402 although the plan is still free, so the
  // credit check takes precedence over the plan check.
  for (std::string mode : {"agent", "chat"}) {
    auto res = post_chat(server_, ada_.jwt, chat_body("hi", mode));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 402) << mode;
    json body = parse(res->body);
    EXPECT_EQ(body["code"], "AI_CREDITS_EXHAUSTED");
    EXPECT_FALSE(body["error"].get<std::string>().empty());
  }
  EXPECT_EQ(tokens_used(), before);
}

TEST_F(ChatRoutes, AgentModeComesWithThePaidPlansAndTheStartingPlanUntilOneIsNamed) {
  // Gives 0 when no response arrives, a value that equals none of the expected statuses, so a lost
  // connection fails the comparison instead of crashing the test.
  auto status_of = [&](const std::string& mode) {
    auto res = post_chat(server_, ada_.jwt, chat_body("hi", mode));
    return res ? res->status : 0;
  };
  // This test server's starting plan is "pro"; changing only the allowance names no plan.
  EXPECT_EQ(status_of("agent"), 200);
  server_.admin({"set-usage", "--organisation", org(), "--limit", "900000"});
  EXPECT_EQ(status_of("agent"), 200) << "an allowance alone keeps the starting plan";
  EXPECT_EQ(get_json("/api/ai/usage?organisationId=" + org())["accountType"], "pro");
  // The plans are applied in turn to the same workspace, so going from free to lite also shows
  // that an upgrade opens agent mode again at once.
  const std::pair<const char*, int> plans[] = {{"free", 403}, {"lite", 200}, {"pro", 200}, {"enterprise", 200}};
  for (const auto& [plan, agent_status] : plans) {
    server_.admin({"set-usage", "--organisation", org(), "--plan", plan});
    EXPECT_EQ(status_of("agent"), agent_status) << plan;
    EXPECT_EQ(status_of("chat"), 200) << plan;
  }
}

TEST_F(ChatRoutes, ConversationListFiltersBySourceAndPagesByFifty) {
  ServerContext& ctx = server_.ctx();
  // Writes straight to the store, which is quicker than asking 56 questions and allows sources
  // other than the one chat_body sends.
  auto add = [&](const std::string& source, const std::string& query) {
    server_.advance_clock_ms(1);  // a strict order, even within one millisecond
    conversations::NewExchange e{ada_.account.user_id, org(),   "",     source, query, "answer",
                                 json::array(),        nullptr, nullptr};
    return *conversations::store_exchange(ctx.store, e);
  };
  add("chat", "from the portal");
  add("feed", "from the feed");
  // Together with the two above this makes 56 conversations, 54 of them from velmora-agent, enough
  // to overflow a page of 50 with and without a filter.
  for (int i = 0; i < 54; ++i) add("velmora-agent", "question " + std::to_string(i));
  // The filter is a comma-separated list in which spaces and empty items are ignored. The values
  // all, * and an empty filter select every source, so 56 matches are cut to 50; an unused source
  // gives an empty list, not an error.
  struct Case {
    std::string filter;
    std::size_t count;
  } cases[] = {{"chat", 1}, {"chat,feed", 2}, {" chat , feed ,", 2}, {"velmora-agent", 50}, {"all", 50},
               {"*", 50},   {"", 50},         {"investigation", 0}};
  for (const Case& c : cases) {
    json list = get_json("/api/ai/chat/conversations?source=" + httplib::detail::encode_query_param(c.filter));
    EXPECT_EQ(list["data"].size(), c.count) << c.filter;
  }
  // The list runs newest first, so the last question added, number 53, comes out on top.
  json newest = get_json("/api/ai/chat/conversations?source=velmora-agent")["data"][0];
  EXPECT_EQ(newest["name"], "question 53");
  EXPECT_TRUE(newest["created_at"].is_number_integer());
  EXPECT_TRUE(newest["updated_at"].is_number_integer());
  // 54 matches less the 50 skipped leave 4 on the second page.
  EXPECT_EQ(get_json("/api/ai/chat/conversations?source=velmora-agent&offset=50")["data"].size(), 4u);
  get_json("/api/ai/chat/conversations?limit=x", 400);
}

TEST_F(ChatRoutes, RenameAndDelete) {
  std::string id = ask_agent(server_, ada_.jwt, "hi")["conversationId"];
  auto rename = [&](const std::string& target, const json& body) {
    return server_.api().Post("/api/ai/chat/conversations/" + target + "/name", server_.api_headers(ada_.jwt),
                              body.dump(), "application/json");
  };
  // Surrounding spaces are trimmed before the name is stored, and the response already shows the
  // trimmed form.
  auto renamed = rename(id, {{"name", "  Greeting  "}});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, 200) << renamed->body;
  EXPECT_EQ(parse(renamed->body)["name"], "Greeting");
  EXPECT_EQ(get_json("/api/ai/chat/conversations")["data"][0]["name"], "Greeting");
  // An empty name, a missing name and one of 201 characters are all refused with 400; an unknown
  // conversation gives 404 instead.
  EXPECT_EQ(rename(id, {{"name", ""}})->status, 400);
  EXPECT_EQ(rename(id, json::object())->status, 400);
  EXPECT_EQ(rename(id, {{"name", std::string(201, 'x')}})->status, 400);
  EXPECT_EQ(rename("missing", {{"name", "x"}})->status, 404);

  auto del = server_.api().Delete("/api/ai/chat/conversations/" + id, server_.api_headers(ada_.jwt));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 200);
  // Deleting takes the messages with it: reading them now gives 404, and so does a second delete.
  get_json("/api/ai/chat/messages?conversationId=" + id, 404);
  EXPECT_EQ(server_.api().Delete("/api/ai/chat/conversations/" + id, server_.api_headers(ada_.jwt))->status, 404);
  EXPECT_EQ(get_json("/api/ai/chat/conversations")["data"].size(), 0u);
  get_json("/api/ai/chat/messages", 400);
}

TEST_F(ChatRoutes, DocumentListingTakesRepeatedQueries) {
  ServerContext& ctx = server_.ctx();
  for (std::string source : {"chat", "velmora-agent", "feed"}) {
    // Moving the clock gives each conversation its own update time; with equal times the
    // newest-first check below would have no fixed result.
    server_.advance_clock_ms(1);
    conversations::NewExchange e{ada_.account.user_id, org(),   "",     source, "q " + source, "a",
                                 json::array(),        nullptr, nullptr};
    ASSERT_TRUE(conversations::store_exchange(ctx.store, e));
  }
  std::string base = "/api/databases/" + ctx.config.database_id + "/collections/ai_conversations/documents?";
  // Each query is a JSON object sent as one parameter value, so its quotes, braces and commas must
  // be percent-encoded.
  auto q = [](const json& query) { return httplib::detail::encode_query_param(query.dump()); };
  json self = {{"method", "equal"}, {"attribute", "userId"}, {"values", {ada_.account.user_id}}};
  json two_sources = {{"method", "equal"}, {"attribute", "source"}, {"values", {"chat", "velmora-agent"}}};
  json order = {{"method", "orderDesc"}, {"attribute", "updatedAt"}};
  json limit = {{"method", "limit"}, {"values", {500}}};

  // Separate queries must all hold, while the values inside one equal query are alternatives: of
  // Ada's three conversations, chat and velmora-agent match and feed drops out, leaving 2.
  json list = get_json(base + "queries[]=" + q(self) + "&queries[]=" + q(two_sources) + "&queries[]=" + q(order) +
                       "&queries[]=" + q(limit));
  EXPECT_EQ(list["total"], 2);
  ASSERT_EQ(list["documents"].size(), 2u);
  const json& doc = list["documents"][0];
  EXPECT_EQ(doc["source"], "velmora-agent");  // newest first
  EXPECT_EQ(doc["userId"], ada_.account.user_id);
  EXPECT_EQ(doc["name"], "q velmora-agent");
  EXPECT_EQ(doc["title"], "q velmora-agent");
  EXPECT_EQ(doc["$collectionId"], "ai_conversations");
  for (const char* key : {"$id", "$createdAt", "$updatedAt"}) EXPECT_TRUE(doc[key].is_string()) << key;
  EXPECT_TRUE(doc["created_at"].is_number_integer());

  json one_source = {{"method", "equal"}, {"attribute", "source"}, {"values", {"feed"}}};
  // Numbered keys work like the empty brackets, and both queries must be applied: without the
  // second one the total would be 3.
  EXPECT_EQ(get_json(base + "queries[0]=" + q(self) + "&queries[1]=" + q(one_source))["total"], 1);
  EXPECT_EQ(get_json(base + "queries[]=" + q(self))["total"], 3);
  json limit_one = {{"method", "limit"}, {"values", {1}}};
  // The total counts all matches before the limit is applied, so it stays 3 while the page holds a
  // single document.
  json page = get_json(base + "queries[]=" + q(limit_one));
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["documents"].size(), 1u);

  json other = {{"method", "equal"}, {"attribute", "userId"}, {"values", {"someone-else"}}};
  // Asking for another user's documents is refused outright with 403; an empty list would hide the
  // mistake from the caller.
  get_json(base + "queries[]=" + q(other), 403);
  // An unsupported method, an attribute that may not be queried and a value that is not JSON are
  // errors. Ignoring such a filter would return more documents than the caller asked for.
  get_json(base + "queries[]=" + q(json{{"method", "search"}, {"attribute", "name"}, {"values", {"x"}}}), 400);
  get_json(base + "queries[]=" + q(json{{"method", "equal"}, {"attribute", "secret"}, {"values", {"x"}}}), 400);
  get_json(base + "queries[]=not-json", 400);
  get_json(base + "queries[x]=" + q(self), 400);  // an index that is no number
  get_json("/api/databases/other/collections/ai_conversations/documents", 404);
}

}  // namespace
}  // namespace velmora::testing
