// The decision service: what it asks for attached files and for requests that
// would change data, how it reads the user's choice (an option or their own
// words), that a denial is remembered, and that a conversation's state is its
// owner's alone.
#include <gtest/gtest.h>

#include "chat_support.h"
#include "decisions/decision_logic.h"

namespace velmora::testing {
namespace {

using decisions::evaluate;
using decisions::EvaluationInput;

// The ids come back in array order, so comparing them with a vector checks the order of the
// options as well as which ones exist. The decision is const, and nlohmann's const operator[]
// needs the key to be present, so pass an object that has "options", not a null decision.
std::vector<std::string> option_ids(const json &decision) {
  std::vector<std::string> ids;
  for (const json &o : decision["options"]) ids.push_back(o["id"]);
  return ids;
}

TEST(DecisionLogic, FilesAskWhatToDoWithThem) {
  // The kind of file decides the choices: a spreadsheet gets all five, while a document gets
  // three, without "usage:analytics" and "usage:both".
  struct Case {
    std::vector<decisions::Attachment> files;
    std::vector<std::string> options;
  } cases[] = {
      {{{"sales.csv", "spreadsheet"}},
       {"usage:conversation", "usage:analytics", "usage:knowledge", "usage:both", "confirm:cancel"}},
      {{{"manual.pdf", "document"}}, {"usage:conversation", "usage:knowledge", "confirm:cancel"}},
  };
  for (const Case &c : cases) {
    EvaluationInput in;
    in.message = "What is in here?";
    in.attachments = c.files;
    auto out = evaluate(in);
    // A fatal check, because the lines below index into the decision and a null one has no options
    // to list.
    ASSERT_TRUE(out.decision.is_object());
    EXPECT_EQ(option_ids(out.decision), c.options);
    EXPECT_TRUE(out.decision["allowFreeText"].get<bool>());
    // While the question is open nothing may run, so there is no execution request. The user's
    // text waits in pending_message until a later call brings the answer.
    EXPECT_TRUE(out.execution_request.is_null());
    EXPECT_FALSE(out.state["unresolved_questions"].empty());
    EXPECT_EQ(out.state["pending_message"], "What is in here?");
  }
}

TEST(DecisionLogic, UsageChoicesByOptionOrInOwnWords) {
  struct Case {
    std::string answer;
    std::string usage;  // "" for a refusal
    // Context names differ from usage names: "analytics" maps to "organisational", and "both"
    // gives "organisational" and then "knowledge". Vectors are compared element by element, so
    // that order matters.
    std::vector<std::string> contexts;
  } cases[] = {
      {"usage:conversation", "conversation", {"conversation"}},
      {"usage:analytics", "analytics", {"organisational"}},
      {"usage:knowledge", "knowledge", {"knowledge"}},
      {"usage:both", "both", {"organisational", "knowledge"}},
      {"just look at it here", "conversation", {"conversation"}},
      {"Please import it", "analytics", {"organisational"}},
      {"put it in the knowledge base", "knowledge", {"knowledge"}},
      {"both please", "both", {"organisational", "knowledge"}},
      {"confirm:cancel", "", {}},
      {"no, nothing", "", {}},
  };
  for (const Case &c : cases) {
    // Two calls make one exchange: the first raises the question, the second answers it, and
    // asked.state is all that links them.
    EvaluationInput ask;
    ask.message = "Summarise it";
    ask.attachments = {{"sales.csv", "spreadsheet"}};
    auto asked = evaluate(ask);
    EvaluationInput choose;
    // An option id and the user's free words travel in the same field, so evaluate has to tell
    // "usage:both" from "both please" itself. No message or attachment is set here, so the message
    // and file name expected below can come only from the state.
    choose.option = c.answer;
    choose.state = asked.state;
    auto out = evaluate(choose);
    EXPECT_TRUE(out.decision.is_null()) << c.answer;
    EXPECT_TRUE(out.state["unresolved_questions"].empty()) << c.answer;
    // A refusal also closes the question, as the two checks above show, but it leaves
    // approval_state at "denied" and nothing to execute. The usage checks further down would have
    // no values to compare, hence the continue.
    if (c.usage.empty()) {
      EXPECT_EQ(out.state["approval_state"], "denied") << c.answer;
      EXPECT_TRUE(out.execution_request.is_null()) << c.answer;
      continue;
    }
    EXPECT_EQ(out.state["selected_options"]["usage"], c.usage) << c.answer;
    EXPECT_EQ(out.execution_request["message"], "Summarise it") << c.answer;
    EXPECT_EQ(out.execution_request["files_required"], json::array({"sales.csv"})) << c.answer;
    EXPECT_EQ(out.execution_request["contexts"].get<std::vector<std::string>>(), c.contexts) << c.answer;
  }
}

TEST(DecisionLogic, UnclearWordsAskAgain) {
  EvaluationInput ask;
  // The message stays empty here: an attachment alone is enough to raise the question.
  ask.attachments = {{"a.csv", "spreadsheet"}};
  auto asked = evaluate(ask);
  EvaluationInput choose;
  choose.option = "hmm, purple";
  choose.state = asked.state;
  auto out = evaluate(choose);
  // Unclear words neither choose nor refuse. The question comes back with a detail that says so,
  // and the null execution request shows that no default usage was picked.
  ASSERT_TRUE(out.decision.is_object());
  EXPECT_NE(out.decision["detail"].get<std::string>().find("didn't catch"), std::string::npos);
  EXPECT_TRUE(out.execution_request.is_null());
}

TEST(DecisionLogic, ActionWordsNeedApprovalInAgentModeOnly) {
  struct Case {
    std::string message;
    std::string mode;
    // Whether to ask depends on both fields: "delete last month's report" asks in agent mode and
    // goes straight through in chat mode, while "show last month's revenue" passes even in agent
    // mode.
    bool asks;
  } cases[] = {
      {"delete last month's report", "agent", true}, {"Export the orders", "agent", true},
      {"show last month's revenue", "agent", false}, {"what is our address?", "agent", false},
      {"delete last month's report", "chat", false},
  };
  for (const Case &c : cases) {
    EvaluationInput in;
    in.message = c.message;
    in.mode = c.mode;
    auto out = evaluate(in);
    EXPECT_EQ(out.decision.is_object(), c.asks) << c.message << " in " << c.mode;
    if (c.asks) {
      EXPECT_EQ(option_ids(out.decision), (std::vector<std::string>{"confirm:approve", "confirm:cancel"}));
      EXPECT_EQ(out.state["approval_state"], "pending");
    } else {
      // A request that needs no approval is ready at once, with the message passed on unchanged.
      EXPECT_EQ(out.execution_request["message"], c.message);
    }
  }
}

TEST(DecisionLogic, ApprovalAnswersAndARememberedDenial) {
  EvaluationInput ask;
  // The mode is left at its default, so this test also relies on the default asking for approval
  // of such a message, as agent mode does.
  ask.message = "Delete the old report.";
  auto asked = evaluate(ask);

  struct Case {
    std::string answer;
    std::string approval;
  } cases[] = {{"confirm:approve", "approved"},
               {"yes, go ahead", "approved"},
               {"confirm:cancel", "denied"},
               {"no, don't", "denied"}};
  for (const Case &c : cases) {
    EvaluationInput answer;
    answer.option = c.answer;
    // Each answer starts from the same pending state in a fresh input, so an approval in one case
    // cannot influence the next.
    answer.state = asked.state;
    auto out = evaluate(answer);
    EXPECT_EQ(out.state["approval_state"], c.approval) << c.answer;
    // The request must be null exactly when the answer was a denial. An approval has to release
    // the original message, which this input does not carry.
    EXPECT_EQ(out.execution_request.is_null(), c.approval == "denied") << c.answer;
    if (c.approval == "approved") EXPECT_EQ(out.execution_request["message"], "Delete the old report.");
  }

  EvaluationInput refuse;
  refuse.option = "confirm:cancel";
  refuse.state = asked.state;
  auto denied = evaluate(refuse);
  EvaluationInput again;
  // The repeat differs from the first request in its capital letter and final full stop, so a
  // remembered denial must be matched without regard to either. It does not block the request: the
  // question is put again, with a detail that recalls the refusal.
  again.message = "delete the old report";
  again.state = denied.state;
  auto out = evaluate(again);
  ASSERT_TRUE(out.decision.is_object());
  EXPECT_NE(out.decision["detail"].get<std::string>().find("declined this request earlier"), std::string::npos);

  // Words that are neither yes nor no amend the request, which is asked again.
  EvaluationInput amend;
  amend.option = "only the draft one";
  amend.state = asked.state;
  auto amended = evaluate(amend);
  ASSERT_TRUE(amended.decision.is_object());
  // The addition is joined to the pending text with a spaced dash, and the result becomes the new
  // pending message. It still needs its own approval, so nothing is released yet.
  EXPECT_EQ(amended.state["pending_message"], "Delete the old report. — only the draft one");
  EXPECT_TRUE(amended.execution_request.is_null());
}

// Posts one evaluation and returns the parsed body. gtest's fatal ASSERT macros need a void
// function, so a missing response is recorded with ADD_FAILURE and returned as JSON null. A wrong
// status is recorded too, but the body is still returned.
json evaluate_over_http(TestServer &server, const std::string &jwt, const json &body, int expected = 200) {
  auto res = server.api().Post("/api/conversation/evaluate", server.api_headers(jwt), body.dump(), "application/json");
  if (!res) {
    ADD_FAILURE() << "no response";
    return nullptr;
  }
  EXPECT_EQ(res->status, expected) << res->body;
  return parse(res->body);
}

TEST(DecisionService, StateIsStoredPerConversationAndUser) {
  TestServer server;
  SignedIn ada = server.signed_in("ada@example.com");
  SignedIn bob = server.signed_in("bob@example.com");
  std::string id = ask_agent(server, ada.jwt, "What data do I have?")["conversationId"];
  ASSERT_FALSE(id.empty());

  // A new chat: the state travels with the request and is stored nowhere.
  json draft = evaluate_over_http(server, ada.jwt,
                                  {{"message", "Look"},
                                   {"workspaceId", "all"},
                                   {"mode", "agent"},
                                   {"attachments", {{{"name", "a.csv"}, {"kind", "spreadsheet"}, {"size", 10}}}},
                                   {"sources", json::array()},
                                   {"history", json::array()}});
  EXPECT_TRUE(draft["decision"].is_object());

  // With a conversationId the state is kept on the server. "remove the duplicates" counts as a
  // change in agent mode, so an approval question is left open, and the GET below must find it in
  // phase "approval".
  json asked = evaluate_over_http(server, ada.jwt,
                                  {{"message", "remove the duplicates"},
                                   {"conversationId", id},
                                   {"mode", "agent"},
                                   {"attachments", json::array()},
                                   {"history", json::array()}});
  ASSERT_TRUE(asked["decision"].is_object());

  httplib::Client api = server.api();
  auto state = api.Get("/api/conversation/state/" + id, server.api_headers(ada.jwt));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(parse(state->body)["state"]["phase"], "approval");

  // The stored state is used even when the page sends none: the answer resolves
  // the open question.
  json answered =
      evaluate_over_http(server, ada.jwt, {{"message", ""}, {"option", "confirm:cancel"}, {"conversationId", id}});
  EXPECT_EQ(answered["state"]["approval_state"], "denied");
  EXPECT_TRUE(answered["execution_request"].is_null());

  // The page reports progress by sending just the field that changed.
  auto put = api.Put("/api/conversation/state/" + id, server.api_headers(ada.jwt),
                     json{{"execution_status", "completed"}}.dump(), "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(
      parse(api.Get("/api/conversation/state/" + id, server.api_headers(ada.jwt))->body)["state"]["execution_status"],
      "completed");

  // A conversation that began as a new chat: the draft's state, sent by the page, answers its question.
  std::string fresh = ask_agent(server, ada.jwt, "What else?")["conversationId"];
  // This gives the new conversation a stored state with a status but no open question, so the next
  // call has to combine two states.
  server.api().Put("/api/conversation/state/" + fresh, server.api_headers(ada.jwt),
                   json{{"execution_status", "completed"}}.dump(), "application/json");
  json resolved = evaluate_over_http(
      server, ada.jwt,
      {{"message", ""}, {"option", "usage:conversation"}, {"conversationId", fresh}, {"state", draft["state"]}});
  // "a.csv" is known only from the draft's state and "completed" only from the stored one, so both
  // must survive in the result.
  EXPECT_EQ(resolved["execution_request"]["files_required"], json::array({"a.csv"}));
  EXPECT_EQ(resolved["state"]["execution_status"], "completed");

  // Another user learns nothing and changes nothing; an unknown id reads the same.
  for (const std::string &target : {id, std::string("no-such-conversation")}) {
    // The real conversation and the invented id must both give 404, so the answer does not reveal
    // to bob which ids exist.
    EXPECT_EQ(api.Get("/api/conversation/state/" + target, server.api_headers(bob.jwt))->status, 404) << target;
    EXPECT_EQ(api.Put("/api/conversation/state/" + target, server.api_headers(bob.jwt),
                      json{{"execution_status", "failed"}}.dump(), "application/json")
                  ->status,
              404);
    evaluate_over_http(server, bob.jwt, {{"message", "hi"}, {"conversationId", target}}, 404);
  }
  // Read again as the owner, because bob's attempts to write "failed" must have left "completed"
  // in place.
  EXPECT_EQ(
      parse(api.Get("/api/conversation/state/" + id, server.api_headers(ada.jwt))->body)["state"]["execution_status"],
      "completed");
}

TEST(DecisionService, RefusesMalformedRequestsAndStrangers) {
  TestServer server;
  SignedIn ada = server.signed_in("ada@example.com");
  std::string id = ask_agent(server, ada.jwt, "What data do I have?")["conversationId"];
  // Three bodies of the wrong shape: a number as the message, an attachment with a size but
  // neither name nor kind, and a state that is text instead of an object.
  evaluate_over_http(server, ada.jwt, {{"message", 5}}, 400);
  evaluate_over_http(server, ada.jwt, {{"message", "x"}, {"attachments", {{{"size", 3}}}}}, 400);
  evaluate_over_http(server, ada.jwt, {{"message", "x"}, {"state", "text"}}, 400);
  // The conversation exists and belongs to the caller, so the 400 is about the value "maybe" and
  // not about access.
  auto put = server.api().Put("/api/conversation/state/" + id, server.api_headers(ada.jwt),
                              json{{"execution_status", "maybe"}}.dump(), "application/json");
  EXPECT_EQ(put->status, 400);
  // This body is well formed but sent without any headers, so the 401 comes from the missing
  // sign-in.
  auto anonymous = server.api().Post("/api/conversation/evaluate", json{{"message", "x"}}.dump(), "application/json");
  EXPECT_EQ(anonymous->status, 401);
}

}  // namespace
}  // namespace velmora::testing
