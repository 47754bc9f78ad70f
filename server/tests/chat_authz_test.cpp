// Who may reach a conversation: only its owner. Another user, in another workspace or in the same
// one, gets 404 for the conversation and 403 for asking by someone else's user id, and can change
// nothing.
#include <gtest/gtest.h>

#include "chat_support.h"

namespace velmora::testing {
namespace {

TEST(ChatAuthorization, ConversationsAreTheOwnersAlone) {
  TestServer server;
  SignedIn ada = server.signed_in("ada@example.com");
  SignedIn bob = server.signed_in("bob@example.com");  // another workspace
  SignedIn cy = server.signed_in("cy@example.com", false);
  server.add_member(cy.account, ada.account.organisation_id);  // Ada's workspace, not her conversations

  std::string id = ask_agent(server, ada.jwt, "What data do I have?")["conversationId"];
  ASSERT_FALSE(id.empty());
  std::string documents =
      "/api/databases/" + server.ctx().config.database_id + "/collections/ai_conversations/documents?queries[]=" +
      httplib::detail::encode_query_param(
          json{{"method", "equal"}, {"attribute", "userId"}, {"values", {ada.account.user_id}}}.dump());

  for (const SignedIn* intruder : {&bob, &cy}) {
    httplib::Client api = server.api();
    httplib::Headers h = server.api_headers(intruder->jwt);
    struct Case {
      std::string what;
      httplib::Result res;
      int status;
    } cases[] = {
        {"messages", api.Get("/api/ai/chat/messages?conversationId=" + id, h), 404},
        {"rename",
         api.Post("/api/ai/chat/conversations/" + id + "/name", h, json{{"name", "mine"}}.dump(), "application/json"),
         404},
        {"delete", api.Delete("/api/ai/chat/conversations/" + id, h), 404},
        {"continue", post_chat(server, intruder->jwt, chat_body("hi", "agent", id)), 404},
        {"documents of the owner", api.Get(documents, h), 403},
        {"ask as the owner",
         post_chat(server, intruder->jwt,
                   [&] {
                     json b = chat_body("hi");
                     b["user_id"] = ada.account.user_id;
                     return b;
                   }()),
         403},
    };
    for (Case& c : cases) {
      ASSERT_TRUE(c.res) << c.what;
      EXPECT_EQ(c.res->status, c.status) << intruder->account.email << " " << c.what << ": " << c.res->body;
    }
    auto list = api.Get("/api/ai/chat/conversations?source=all", h);
    ASSERT_TRUE(list);
    EXPECT_EQ(parse(list->body)["data"].size(), 0u) << intruder->account.email;
  }
  // Bob is no member of Ada's workspace; Cy is, and may ask there, in a conversation of his own.
  json in_adas_workspace = chat_body("hi");
  in_adas_workspace["organisationId"] = ada.account.organisation_id;
  EXPECT_EQ(post_chat(server, bob.jwt, in_adas_workspace)->status, 403);
  auto cys = post_chat(server, cy.jwt, in_adas_workspace);
  ASSERT_TRUE(cys);
  EXPECT_EQ(cys->status, 200);

  auto mine = server.api().Get("/api/ai/chat/messages?conversationId=" + id, server.api_headers(ada.jwt));
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->status, 200);
  EXPECT_EQ(parse(mine->body)["data"].size(), 1u);
  auto list = server.api().Get("/api/ai/chat/conversations", server.api_headers(ada.jwt));
  ASSERT_TRUE(list);
  ASSERT_EQ(parse(list->body)["data"].size(), 1u);
  EXPECT_EQ(parse(list->body)["data"][0]["name"], "What data do I have?");
}

}  // namespace
}  // namespace velmora::testing
