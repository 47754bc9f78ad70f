// The pure pieces of the chat endpoints: the request body, the Accept decision, the event frame,
// conversation names and the two listings' query forms.
#include <gtest/gtest.h>

#include "conversations/chat_request.h"
#include "conversations/conversation_repo.h"
#include "conversations/conversation_routes.h"
#include "conversations/event_stream.h"

namespace velmora::conversations {
namespace {

using nlohmann::json;

TEST(ChatRequest, ReadsTheBodyTheClientSends) {
  // Besides ordinary values, the body holds two that need care: a null conversationId and an empty
  // mimeType.
  json body{{"user_id", "u1"},
            {"message", "hi"},
            {"context", "ctx"},
            {"temporary", true},
            {"conversationId", nullptr},
            {"workspaceId", "all"},
            {"source", "velmora-agent"},
            {"organisationId", "o1"},
            {"files", {{{"name", "a.csv"}, {"mimeType", ""}, {"base64", "YQ=="}}}},
            {"mode", "agent"}};
  Result<ChatCall> call = parse_chat_body(body);
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->user_id, "u1");
  EXPECT_EQ(call->organisation_id, "o1");
  EXPECT_EQ(call->source, "velmora-agent");
  EXPECT_EQ(call->request.message, "hi");
  EXPECT_EQ(call->request.context, "ctx");
  EXPECT_TRUE(call->request.temporary);
  // Null counts as not given and reads as empty, whereas a number in the same place is refused in
  // RefusesMalformedMembers.
  EXPECT_EQ(call->request.conversation_id, "");
  EXPECT_EQ(call->request.mode, "agent");
  ASSERT_EQ(call->request.files.size(), 1u);
  // The empty type sent by the client is replaced by the general binary type.
  EXPECT_EQ(call->request.files[0].mime_type, "application/octet-stream");

  // With only a message, both mode and source fall back to "chat".
  Result<ChatCall> minimal = parse_chat_body({{"message", "hi"}});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->request.mode, "chat");
  EXPECT_EQ(minimal->source, "chat");
}

TEST(ChatRequest, ReadsTheTablesOfAFileAnalysedHere) {
  json rows = json::array();
  // Two rows more than the limit of 50000, each with a string, a number, a null and a flag, so one
  // row covers the cell kinds that are accepted.
  for (int i = 0; i < 50002; ++i) rows.push_back(json::array({"row " + std::to_string(i), i, nullptr, true}));
  json body{{"message", "total?"},
            {"tables", {{{"name", "sales.csv"}, {"headers", {"Name", "Amount", "Blank", "Paid"}}, {"rows", rows}}}}};
  Result<ChatCall> call = parse_chat_body(std::move(body));
  ASSERT_TRUE(call) << call.error();
  // Parsed tables land in attached, apart from the base64 files, which land in files.
  ASSERT_EQ(call->request.attached.size(), 1u);
  const data::AttachedFile& file = call->request.attached[0];
  EXPECT_EQ(file.name, "sales.csv");
  EXPECT_EQ(file.headers, (std::vector<std::string>{"Name", "Amount", "Blank", "Paid"}));
  // Kept up to the limit, the rest counted as not sent; numbers and flags as their text, null as empty.
  ASSERT_EQ(file.rows.size(), 50000u);
  // The total counts the two dropped rows as well, so a reader of the request can tell that the
  // table was cut.
  EXPECT_EQ(file.total_rows, 50002);
  EXPECT_EQ(file.rows[7], (std::vector<std::string>{"row 7", "7", "", "true"}));
  // The last kept row is number 49999, so the cut takes rows from the end and keeps the order.
  EXPECT_EQ(file.rows[49999][0], "row 49999");

  // In order: tables that is not an array, missing headers, missing rows, an empty file name, and
  // an object where a plain cell value belongs. The valid message beside them leaves tables as the
  // only cause of refusal.
  struct Case {
    json tables;
  } refused[] = {{json::object()},
                 {{{{"name", "a.csv"}, {"rows", json::array()}}}},
                 {{{{"name", "a.csv"}, {"headers", {"A"}}}}},
                 {{{{"name", ""}, {"headers", {"A"}}, {"rows", json::array()}}}},
                 {{{{"name", "a.csv"}, {"headers", {"A"}}, {"rows", {{{{"x", 1}}}}}}}}};
  for (const Case& c : refused) {
    Result<ChatCall> bad = parse_chat_body({{"message", "hi"}, {"tables", c.tables}});
    EXPECT_FALSE(bad) << c.tables.dump();
  }
}

// The error text is compared exactly, so rewording a message in the parser means changing it here.
// A missing message and a blank one share an error, while one of the wrong type has its own.
TEST(ChatRequest, RefusesMalformedMembers) {
  struct Case {
    json body;
    std::string error;
  } cases[] = {
      {json::object(), "message is required"},
      {{{"message", " \n"}}, "message is required"},
      {{{"message", 5}}, "message must be a string"},
      {{{"message", "hi"}, {"mode", "fast"}}, "mode must be \"agent\" or \"chat\""},
      {{{"message", "hi"}, {"conversationId", 7}}, "conversationId must be a string"},
      {{{"message", "hi"}, {"temporary", "yes"}}, "temporary must be true or false"},
      {{{"message", "hi"}, {"files", {1}}}, "each file must be an object with name, mimeType and base64"},
      {{{"message", "hi"}, {"files", {{{"base64", 1}}}}}, "file base64 must be a string"},
  };
  for (const Case& c : cases) {
    Result<ChatCall> call = parse_chat_body(c.body);
    ASSERT_FALSE(call) << c.body.dump();
    EXPECT_EQ(call.error(), c.error) << c.body.dump();
  }
}

TEST(ChatEventStream, FramesOneEventPerBlock) {
  std::string frame = frame_event({"token", {{"type", "token"}, {"content", "a\nb"}}});
  // The JSON object keeps its keys sorted, so content comes before type although it was built the
  // other way round. The line feed in the content is escaped, which keeps data on one line; the
  // blank line ends the event.
  EXPECT_EQ(frame, "event: token\ndata: {\"content\":\"a\\nb\",\"type\":\"token\"}\n\n");
  // A raw line feed in the event name would start a new field in the stream, so it is dropped:
  // "x\ny" becomes "xy".
  EXPECT_EQ(frame_event({"x\ny", json::object()}), "event: xy\ndata: {}\n\n");
  // Invalid UTF-8 from an attached file must not break the frame.
  EXPECT_NE(frame_event({"token", {{"content", std::string("\xff")}}}).find("data: {"), std::string::npos);
}

TEST(ChatEventStream, JsonOnlyWhenAcceptNamesNothingElse) {
  struct Case {
    std::string accept;
    bool json_only;
  } cases[] = {{"application/json", true},
               {"Application/JSON; charset=utf-8", true},
               {"application/json, application/json;q=0.5", true},
               {"", false},
               {"*/*", false},
               {"text/event-stream", false},
               {"application/json, text/event-stream", false},
               {"application/json, */*;q=0.1", false}};
  // True needs at least one type, and each type named must be application/json, whatever its
  // letter case or parameters. An empty header or a wildcard, even one of low weight, gives false.
  for (const Case& c : cases) EXPECT_EQ(accepts_only_json(c.accept), c.json_only) << c.accept;
}

TEST(ChatConversations, NamesComeFromTheQuestion) {
  // The name is the first line with its outer blanks removed; later lines are ignored.
  EXPECT_EQ(conversation_name_for("  What data do I have?\nMore lines"), "What data do I have?");
  EXPECT_EQ(conversation_name_for(" \n "), "New conversation");
  std::string longer(30, 'a');
  longer += " " + std::string(40, 'b');
  // The text has 30 + 1 + 40 = 71 characters. A cut at 60 would fall inside the second word, so it
  // goes back to the blank and leaves 30 letters and the ellipsis.
  EXPECT_EQ(conversation_name_for(longer), std::string(30, 'a') + "…");
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "\xC3\xA9";  // 80 bytes, no blank
  std::string name = conversation_name_for(accents);
  // With no blank to go back to, the cut is at 60 bytes, which is exactly 30 of these two-byte
  // letters, so no letter is split.
  EXPECT_EQ(name, accents.substr(0, 60) + "…");
}

TEST(ChatConversations, SourceFilterForms) {
  struct Case {
    std::string filter;
    std::vector<std::string> sources;
  } cases[] = {{"", {}},
               {"all", {}},
               {"*", {}},
               {"chat", {"chat"}},
               {"chat,velmora-agent", {"chat", "velmora-agent"}},
               {" chat , ,feed,chat", {"chat", "feed"}}};
  // An empty list means no filter. In the last case the pieces are trimmed, the blank one is
  // dropped and the second "chat" is left out, which gives chat, feed.
  for (const Case& c : cases) EXPECT_EQ(parse_source_filter(c.filter), c.sources) << c.filter;
}

TEST(ChatConversations, DocumentQueriesBecomeAFilter) {
  // Each query travels as its own JSON text, so the parser takes a list of strings and not one
  // array.
  auto q = [](const json& j) { return j.dump(); };
  Result<DocumentQuery> query =
      parse_document_queries({q({{"method", "equal"}, {"attribute", "userId"}, {"values", {"me"}}}),
                              q({{"method", "equal"}, {"attribute", "source"}, {"values", {"chat", "feed"}}}),
                              q({{"method", "orderAsc"}, {"attribute", "$createdAt"}}),
                              q({{"method", "limit"}, {"values", {500}}}), q({{"method", "offset"}, {"values", {10}}})},
                             "me");
  ASSERT_TRUE(query) << query.error();
  // Asking for userId is allowed as long as the value is the caller's own, given as the second
  // argument.
  EXPECT_FALSE(query->forbidden);
  EXPECT_EQ(query->filter.sources, (std::vector<std::string>{"chat", "feed"}));
  EXPECT_EQ(query->filter.order_by, "created_at");
  EXPECT_FALSE(query->filter.newest_first);
  // 500 is accepted here and 9999 is refused below, so the upper limit lies between them.
  EXPECT_EQ(query->filter.limit, 500);
  EXPECT_EQ(query->filter.offset, 10);

  Result<DocumentQuery> defaults = parse_document_queries({}, "me");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->filter.limit, 25);
  EXPECT_TRUE(defaults->filter.sources.empty());

  // One foreign id among the values is enough. The query still parses, and the flag keeps "not
  // allowed" apart from "malformed".
  EXPECT_TRUE(
      parse_document_queries({q({{"method", "equal"}, {"attribute", "userId"}, {"values", {"me", "you"}}})}, "me")
          ->forbidden);
  Result<DocumentQuery> disjoint =
      parse_document_queries({q({{"method", "equal"}, {"attribute", "source"}, {"values", {"chat"}}}),
                              q({{"method", "equal"}, {"attribute", "source"}, {"values", {"feed"}}})},
                             "me");
  // Two conditions on source must both hold, and chat and feed have nothing in common. An empty
  // source list would mean no filter and show everything, so the clash is expressed through ids.
  ASSERT_TRUE(disjoint);
  EXPECT_EQ(disjoint->filter.ids, (std::vector<std::string>{""}));  // matches nothing

  // In order: not JSON, an unknown method, no method, a negative limit, one that is too large, an
  // attribute that cannot be sorted by, and an equality without values.
  for (std::string bad : {std::string("nope"), q({{"method", "between"}}), q({{"attribute", "x"}}),
                          q({{"method", "limit"}, {"values", {-1}}}), q({{"method", "limit"}, {"values", {9999}}}),
                          q({{"method", "orderDesc"}, {"attribute", "answer"}}),
                          q({{"method", "equal"}, {"attribute", "source"}, {"values", json::array()}})}) {
    EXPECT_FALSE(parse_document_queries({bad}, "me")) << bad;
  }
}

}  // namespace
}  // namespace velmora::conversations
