// The analyst end to end over HTTP: a CSV imported through the documents API as the page does,
// questions asked by /api/ai/chat and the stream read back (figure, chart, query shown, follow-up),
// knowledge documents (PDF and DOCX) cited, a report saved and found in GET /reports, the plan,
// an invitation that turns into a membership with its one-time code, and every part of it kept per
// workspace.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "agent/team_repo.h"
#include "chat_support.h"
#include "db/documents_repo.h"
#include "support/document_fixtures.h"

namespace velmora::testing {
namespace {

// Runs the analyst against a real server in the process and checks its replies against figures
// worked out again in C++ from the same rows. Each test starts with a fresh server, two signed-in
// users and 45 order rows that belong to Ada alone, so Bob serves as the empty workspace. A
// question goes through ask, which posts it, parses the event stream and splits it into the raw
// events, the joined text and the payload of the done event. Follow-ups, choices and approvals
// work by passing the conversationId of one answer into the next call. Expected amounts pass
// through money, because the checks compare text and not numbers.
struct Row {
  std::string date, region;
  double amount;
};

class AnalystEndToEnd : public ::testing::Test {
 protected:
  // Sign-in comes before the import, since the import needs Ada's ids and tokens. The helpers use
  // fatal assertions, and googletest skips the test body when one fails during SetUp.
  void SetUp() override {
    ada = server.signed_in("ada@example.com");
    bob = server.signed_in("bob@example.com");
    // Region and month both depend on i % 3, so North falls wholly in January, South in February
    // and East in March, with 15 rows each. The totals are North 5,437.5, South 5,625 and East
    // 5,812.5, together 16,875. Changing the row count or either formula moves the figures in
    // every test below.
    const char* regions[] = {"North", "South", "East"};
    for (int i = 0; i < 45; ++i) {
      char date[16];
      // (i * 7) % 28 yields 0, 7, 14 or 21, so the days are 1, 8, 15 and 22 and exist in February
      // too. For i = 4 this gives 2024-02-01.
      std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i % 3, 1 + (i * 7) % 28);
      rows.push_back({date, regions[i % 3], 100.0 + i * 12.5});
    }
    import_csv(ada, rows);
  }

  // Takes two steps: it registers the source in the integrations_config setting, then creates one
  // document per row. The return type must stay void because the ASSERT macros return from the
  // function without a value.
  void import_csv(const SignedIn& who, const std::vector<Row>& data) {
    // The id here must equal the integration_id of the row documents below, and the name must
    // equal their data_type; these tie the rows to the source.
    json entry{{"id", "file_orders"},
               {"name", "Orders 2024"},
               {"type", "csv"},
               {"grantType", "client_credentials"},
               {"endpoints", json::array()},
               {"enabled", true},
               {"ai_feed_enabled", true},
               {"push_to_knowledge", false},
               {"lastSyncAt", "2024-04-01T09:00:00.000Z"},
               {"lastSyncStatus", "success"}};
    json setting{{"userId", who.account.user_id},
                 {"organisationId", who.account.organisation_id},
                 {"settingKey", "integrations_config"},
                 {"settingValue", json::array({entry})}};
    // The settings call goes to the API server with the jwt, while the documents call below goes
    // to the accounts server with the fallback token. The two are not interchangeable in these
    // helpers.
    auto saved = server.api().Post("/api/settings", server.api_headers(who.jwt), setting.dump(), "application/json");
    ASSERT_EQ(saved->status, 200) << saved->body;
    for (std::size_t i = 0; i < data.size(); ++i) {
      // An ordered object keeps the columns in the order they have in the CSV, where a plain json
      // object would sort them by key. Amount travels as text with six decimals, for example
      // 112.500000 for the second row, so the reader has to recognise the number itself.
      nlohmann::ordered_json raw{{"Order Date", data[i].date},
                                 {"Region", data[i].region},
                                 {"Amount", std::to_string(data[i].amount)},
                                 {"_rowIndex", i},
                                 {"_totalRows", data.size()}};
      // raw_data is a JSON text inside the JSON document, hence the dump. Keys count from 0 and
      // labels from 1: the first row is csv_orders.csv_row_0 and "Row 1".
      json doc{{"integration_id", "file_orders"},
               {"endpoint_id", "csv_orders.csv"},
               {"source_type", "csv"},
               {"data_type", "Orders 2024"},
               {"organisation_id", who.account.organisation_id},
               {"raw_data", raw.dump()},
               {"record_key", "csv_orders.csv_row_" + std::to_string(i)},
               {"label", "Orders 2024 - Row " + std::to_string(i + 1)},
               {"synced_at", "2024-04-01T09:00:00.000Z"}};
      auto res = server.accounts().Post(server.documents_path("integration_data"), server.v1_headers(who.fallback),
                                        json{{"documentId", "unique()"}, {"data", doc}}.dump(), "application/json");
      ASSERT_EQ(res->status, 201) << res->body;
    }
  }

  // One reply, taken apart. done stays null when the stream carries no done event, so reading a
  // key from it then gives nothing useful.
  struct Answer {
    std::vector<StreamEvent> events;
    json done;
    std::string text;
  };
  // Uses EXPECT and not ASSERT because it returns a value. An empty conversation is what the tests
  // pass for a first question; a follow-up passes the conversationId found in the previous done
  // payload.
  Answer ask(const SignedIn& who, const std::string& question, const std::string& conversation = "",
             const std::string& mode = "agent") {
    Answer a;
    auto res = post_chat(server, who.jwt, chat_body(question, mode, conversation));
    EXPECT_EQ(res->status, 200) << res->body;
    a.events = parse_event_stream(res->body);
    for (const StreamEvent& e : a.events) {
      // The text arrives in pieces, and a figure may be split between two of them, so the checks
      // run on the joined string and not on single events.
      if (e.type == "token") a.text += e.data["content"].get<std::string>();
    }
    if (const StreamEvent* done = find_event(a.events, "done")) a.done = done->data;
    return a;
  }

  // Reads the dataset id from the first settings document that the user's own token can list. The
  // result is empty when that document has no datasetId.
  std::string dataset_of(const SignedIn& who) {
    auto res = server.accounts().Get(server.documents_path("llm_user_settings"), server.v1_headers(who.fallback));
    return parse(res->body)["documents"][0].value("datasetId", "");
  }

  // Sends the same generic MIME type for every file, so the request's type field does not tell a
  // PDF from a DOCX. The reply must already say that indexing is completed, which lets a test ask
  // about the document at once without polling.
  void upload(const SignedIn& who, const std::string& name, const std::string& bytes) {
    json body{{"action", "uploadDocument"},
              {"datasetId", dataset_of(who)},
              {"fileName", name},
              {"mimeType", "application/octet-stream"},
              {"base64", base64(bytes)}};
    auto res = server.api().Post("/api/agent/knowledge", server.api_headers(who.jwt), body.dump(), "application/json");
    ASSERT_EQ(res->status, 200) << res->body;
    ASSERT_EQ(parse(res->body)["document"]["indexing_status"], "completed") << res->body;
  }

  // Finds the first component of a type, and with a title the first that has both. The pointer
  // refers into done, so it is valid only while that Answer lives. It is null when the reply has
  // no rich response object or nothing matches.
  static const json* component(const json& done, const std::string& type, const std::string& title = "") {
    if (!done["richResponse"].is_object()) return nullptr;
    for (const json& c : done["richResponse"]["components"]) {
      if (c["type"] == type && (title.empty() || c.value("title", "") == title)) return &c;
    }
    return nullptr;
  }

  // Keeps the order of the sources in the reply, which matters where a test compares the whole
  // list or looks at its first entry.
  static std::vector<std::string> source_names(const json& done) {
    std::vector<std::string> names;
    for (const json& s : done["sources"]) names.push_back(s["name"]);
    return names;
  }

  TestServer server;
  SignedIn ada, bob;
  std::vector<Row> rows;
};

// Formats a figure as the answers are expected to print it: rounded to two decimals, trailing
// zeros dropped, thousands grouped. 5812.5 becomes "5812.50", then "5812.5", then "5,812.5"; 375
// becomes "375.00" and ends as "375".
std::string money(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string digits = buffer;
  while (digits.back() == '0') digits.pop_back();
  // The two decimals guarantee a point in the text, so the zero-stripping loop stops there at the
  // latest and cannot eat the zeros of a whole number such as 100. A point left at the end is then
  // removed.
  if (digits.back() == '.') digits.pop_back();
  std::string whole = digits.substr(0, digits.find('.'));
  std::string rest = digits.size() > whole.size() ? digits.substr(whole.size()) : "";
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in wherever the number of digits still to come is a multiple of three. For
    // 16875 that happens at i = 2, with three digits left, giving 16,875.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(whole[i]);
  }
  return grouped + rest;
}

TEST_F(AnalystEndToEnd, AGroupedQuestionStreamsEveryStepTheFigureTheChartAndTheQuery) {
  std::map<std::string, double> by_region;
  for (const Row& r : rows) by_region[r.region] += r.amount;
  // With the fixture's rows the winner is East with 5,812.5. The three totals differ, so no tie
  // has to be settled.
  auto top =
      *std::max_element(by_region.begin(), by_region.end(), [](auto& a, auto& b) { return a.second < b.second; });

  Answer a = ask(ada, "What is the total amount by region?");
  std::vector<std::string> tools;
  for (const StreamEvent& e : a.events) {
    if (e.type == "tool_start") tools.push_back(e.data["tool"]);
  }
  // Compares the whole list, so an added, repeated or reordered tool call fails the test as much
  // as a missing one.
  EXPECT_EQ(tools, (std::vector<std::string>{"find_source", "read_columns", "run_query", "check_result"}));
  ASSERT_NE(find_event(a.events, "plan.created"), nullptr);
  // The figure comes first.
  EXPECT_EQ(a.text.rfind("**" + top.first + "**", 0), 0u) << a.text;
  EXPECT_NE(a.text.find(money(top.second)), std::string::npos) << a.text;
  const json* chart = component(a.done, "chart");
  ASSERT_NE(chart, nullptr) << a.done.dump();
  // One chart point for each of the three regions.
  EXPECT_EQ((*chart)["data"].size(), 3u);
  const json* query = component(a.done, "text", "Query");
  ASSERT_NE(query, nullptr);
  EXPECT_NE((*query)["content"].get<std::string>().find("GROUP BY"), std::string::npos);
  // The table name contains a space, so the query shown must carry it in double quotes.
  EXPECT_NE((*query)["content"].get<std::string>().find("\"Orders 2024\""), std::string::npos);
  EXPECT_EQ(source_names(a.done), (std::vector<std::string>{"Orders 2024"}));

  // A follow-up in the same conversation narrows the same figure.
  std::string conversation = a.done["conversationId"];
  double february = 0;
  for (const Row& r : rows) february += r.date.substr(0, 7) == "2024-02" ? r.amount : 0;
  Answer b = ask(ada, "what about February 2024?", conversation);
  EXPECT_NE(b.text.find("February 2024"), std::string::npos) << b.text;
  // The follow-up names neither the measure nor the grouping; both must come from the
  // conversation. The expected figure is the largest regional total within February, which is
  // South's 5,625, as the other two regions have no rows in that month.
  double top_february = 0;
  for (const auto& [region, total] : by_region) {
    double in_feb = 0;
    for (const Row& r : rows) in_feb += (r.region == region && r.date.substr(0, 7) == "2024-02") ? r.amount : 0;
    top_february = std::max(top_february, in_feb);
  }
  EXPECT_NE(b.text.find(money(top_february)), std::string::npos) << b.text;

  // Chat mode: the same figure in one pass, without a plan or tools.
  Answer c = ask(ada, "What is the total amount by region?", "", "chat");
  EXPECT_EQ(find_event(c.events, "plan.created"), nullptr);
  EXPECT_EQ(find_event(c.events, "tool_start"), nullptr);
  EXPECT_NE(c.text.find(money(top.second)), std::string::npos) << c.text;
}

TEST_F(AnalystEndToEnd, AQuestionWithTwoReadingsOffersTheOtherAndTheChoiceAnswersIt) {
  // Holds the sum and the row count of each region, from which both readings are computed: 362.5
  // for North, 375 for South and 387.5 for East per region, and 16,875 / 45 = 375 overall.
  std::map<std::string, std::pair<double, int>> per_region;
  double overall = 0;
  for (const Row& r : rows) {
    per_region[r.region].first += r.amount;
    per_region[r.region].second += 1;
    overall += r.amount;
  }
  overall /= static_cast<double>(rows.size());
  // "the regions", written as many and without "by" or "each": per region, with "overall" offered.
  Answer a = ask(ada, "What is the average amount of the regions?");
  for (const auto& [region, sum] : per_region)
    EXPECT_NE(a.text.find(money(sum.first / sum.second)), std::string::npos) << region << "\n" << a.text;
  EXPECT_NE(a.text.find("Your question could also mean Average Amount overall"), std::string::npos) << a.text;
  // The offer reaches the client twice, as an event of its own and inside the done payload, and
  // the two lists of options must agree. Only the reading that was not answered is offered.
  const StreamEvent* asked = find_event(a.events, "interaction.required");
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->data["kind"], "choice");
  EXPECT_EQ(asked->data["question"], "Average Amount per Region, or average Amount overall?");
  EXPECT_EQ(asked->data["options"], json::array({"Average Amount overall"}));
  EXPECT_EQ(a.done["interaction"]["options"], asked->data["options"]);

  // The card sends the option's text in the same conversation: that reading, nothing asked back.
  Answer chosen = ask(ada, "Average Amount overall", a.done["conversationId"]);
  // Searching backwards from position 0 can match only at the very start, so this means "begins
  // with". The bold figure must be the first thing in the reply.
  EXPECT_EQ(chosen.text.rfind("**" + money(overall) + "**", 0), 0u) << chosen.text;
  EXPECT_EQ(find_event(chosen.events, "interaction.required"), nullptr);

  // A clear question asks nothing back.
  Answer clear = ask(ada, "What is the average amount for each region?");
  EXPECT_EQ(find_event(clear.events, "interaction.required"), nullptr) << clear.text;
}

TEST_F(AnalystEndToEnd, QuestionsNamingTheSourceAreQueriedAndOnlyProfileRequestsGetAProfile) {
  int north = 0;
  double north_amount = 0;
  for (const Row& r : rows) {
    // The comma joins both updates under the one condition, so the count and the sum cover the
    // same rows: 15 orders and 5,437.5.
    if (r.region == "North") ++north, north_amount += r.amount;
  }
  // Naming the source, or opening with "list", once sent the question to the profile card.
  Answer counted = ask(ada, "How many orders in Orders 2024 came from North?");
  EXPECT_EQ(counted.text.rfind("**" + std::to_string(north) + "**", 0), 0u) << counted.text;
  Answer listed = ask(ada, "List the total amount for North");
  EXPECT_NE(listed.text.find(money(north_amount)), std::string::npos) << listed.text;
  // The counterpart of the two questions above: here a profile is what is wanted, and its wording
  // shows which path answered.
  Answer profile = ask(ada, "Summarise Orders 2024");
  EXPECT_NE(profile.text.find("I profiled"), std::string::npos) << profile.text;
}

TEST_F(AnalystEndToEnd, KnowledgeDocumentsAreSearchedAndCited) {
  // Each file holds a fact of its own, 30 days in one and the 500 limit in the other, so an answer
  // shows which document it was drawn from.
  upload(ada, "refunds.pdf", make_pdf({"Refund policy", "Customers get a refund within 30 days of a return."}));
  upload(ada, "handbook.docx", make_docx({"Expense policy", "Expenses above 500 need a director's approval."}));
  Answer refunds = ask(ada, "What is our refund policy?");
  EXPECT_NE(std::find(source_names(refunds.done).begin(), source_names(refunds.done).end(), "refunds.pdf"),
            source_names(refunds.done).end())
      << refunds.done.dump();
  EXPECT_NE(refunds.text.find("30 days"), std::string::npos) << refunds.text;
  // Cited by number, with the numbered list of documents.
  EXPECT_NE(refunds.text.find("30 days of a return. [1]"), std::string::npos) << refunds.text;
  // The number in the text and the numbered list must match: [1] refers to the first line under
  // Sources.
  EXPECT_NE(refunds.text.find("**Sources**\n1. refunds.pdf"), std::string::npos) << refunds.text;
  Answer expenses = ask(ada, "Which expenses need a director's approval according to the handbook?");
  std::vector<std::string> names = source_names(expenses.done);
  EXPECT_NE(std::find(names.begin(), names.end(), "handbook.docx"), names.end()) << expenses.done.dump();

  // Bob's questions never reach Ada's documents.
  Answer theirs = ask(bob, "What is our refund policy?");
  names = source_names(theirs.done);
  EXPECT_EQ(std::find(names.begin(), names.end(), "refunds.pdf"), names.end()) << theirs.done.dump();
  // Checks the text as well as the source list, since the content could appear in an answer
  // without being cited.
  EXPECT_EQ(theirs.text.find("30 days"), std::string::npos) << theirs.text;
}

TEST_F(AnalystEndToEnd, AReportIsSavedAndListedForItsOwnerOnly) {
  // The request names no source, yet the report must be built on Orders 2024, the only one Ada
  // has.
  Answer a = ask(ada, "Create a report from my latest sales data");
  EXPECT_NE(a.text.find("I saved the report **Orders 2024 report**"), std::string::npos) << a.text;
  auto listed = server.api().Get(
      "/api/reports?userId=" + ada.account.user_id + "&organisationId=" + ada.account.organisation_id + "&limit=100",
      server.api_headers(ada.jwt));
  ASSERT_EQ(listed->status, 200);
  json documents = parse(listed->body)["documents"];
  ASSERT_EQ(documents.size(), 1u) << listed->body;
  EXPECT_EQ(documents[0]["title"], "Orders 2024 report");
  // report_json may come back as a JSON text or as an object, and both forms are brought to the
  // same value before the checks.
  json body = documents[0]["report_json"].is_string() ? json::parse(documents[0]["report_json"].get<std::string>())
                                                      : documents[0]["report_json"];
  double total = 0;
  for (const Row& r : rows) total += r.amount;
  // The first component's value is a formatted string, "16,875", and not a number.
  EXPECT_EQ(body["components"][0]["value"], money(total)) << body.dump();
  EXPECT_FALSE(body["insights"].empty());
  EXPECT_FALSE(body["recommendations"].empty());

  auto others = server.api().Get("/api/reports?userId=" + bob.account.user_id, server.api_headers(bob.jwt));
  EXPECT_TRUE(parse(others->body)["documents"].empty());
}

TEST_F(AnalystEndToEnd, AnotherWorkspaceSeesNoneOfTheData) {
  Answer theirs = ask(bob, "What is the total amount by region?");
  EXPECT_EQ(theirs.text.find("North"), std::string::npos) << theirs.text;
  // The empty test must come first: it keeps [0] from being read on an empty list.
  EXPECT_TRUE(source_names(theirs.done).empty() || source_names(theirs.done)[0] != "Orders 2024");
  Answer orders = ask(bob, "How many orders did we have last month?");
  EXPECT_NE(orders.text.find("no orders source yet"), std::string::npos) << orders.text;
}

TEST_F(AnalystEndToEnd, DefaultSuggestionsGetTrueAnswers) {
  Answer orders = ask(ada, "How many orders did we have last month?");
  // These are East's 15 rows. March is the newest month in the fixture, and the expected reply
  // names March 2024 whatever day the test runs.
  int march = 0;
  for (const Row& r : rows) march += r.date.substr(0, 7) == "2024-03" ? 1 : 0;
  EXPECT_EQ(orders.text.rfind("**" + std::to_string(march) + "**", 0), 0u) << orders.text;
  EXPECT_NE(orders.text.find("March 2024"), std::string::npos) << orders.text;

  Answer sources = ask(ada, "Summarise my data sources");
  EXPECT_NE(sources.text.find("Orders 2024"), std::string::npos) << sources.text;

  Answer plan = ask(ada, "What's our plan and billing status?");
  EXPECT_NE(plan.text.find("plan"), std::string::npos) << plan.text;
  EXPECT_NE(plan.text.find("tokens"), std::string::npos) << plan.text;

  // The invitation takes three turns in one conversation: the first lacks an address and is asked
  // for it, the second gives it and gets an approval request, the third sends the approving
  // option.
  Answer invite = ask(ada, "Invite a team member by email");
  EXPECT_NE(invite.text.find("e-mail address"), std::string::npos) << invite.text;
  Answer approval = ask(ada, "Invite carol@example.com", invite.done["conversationId"]);
  // Fatal, because the next lines read the kind and the first option from this object. That first
  // option is the approving one and is sent back as ordinary chat text.
  ASSERT_TRUE(approval.done["interaction"].is_object()) << approval.done.dump();
  EXPECT_EQ(approval.done["interaction"]["kind"], "approval");
  std::string yes = approval.done["interaction"]["options"][0];
  // Nothing is recorded before the approval.
  EXPECT_TRUE(agent::invitations_of(server.ctx().store, ada.account.organisation_id).empty());
  Answer approved = ask(ada, yes, approval.done["conversationId"]);
  EXPECT_NE(approved.text.find("Invitation recorded for **carol@example.com**"), std::string::npos) << approved.text;
  EXPECT_NE(approved.text.find("carol@example.com (pending)"), std::string::npos) << approved.text;
  // Signing up with the address joins nothing; the one-time code shown to Ada does.
  Account carol = server.create_account("carol@example.com", false);
  EXPECT_TRUE(db::organisations_of(server.ctx().store, carol.user_id).empty());
  std::string password = "password123";
  // The jwt starts empty because it is derived from the fallback token, which exists only after
  // sign-in.
  SignedIn carol_in{carol, server.sign_in("carol@example.com", password), ""};
  carol_in.jwt = server.jwt_for(carol_in.fallback);
  // The match keeps iterators into approved.text, so that string must stay unchanged until
  // code.str() has been read.
  std::smatch code;
  ASSERT_TRUE(std::regex_search(approved.text, code, std::regex("[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}")))
      << approved.text;
  ASSERT_EQ(post(server, "/api/invitations/accept", {{"code", code.str()}}, carol_in.jwt)->status, 200);
  std::vector<std::string> workspaces = db::organisations_of(server.ctx().store, carol.user_id);
  // Exactly one workspace, Ada's: accepting the code adds the membership that signing up alone did
  // not.
  ASSERT_EQ(workspaces.size(), 1u);
  EXPECT_EQ(workspaces[0], ada.account.organisation_id);
  // A member who is neither owner nor admin cannot invite.
  Answer refused = ask(carol_in, "Invite erin@example.com");
  EXPECT_NE(refused.text.find("Only the owners and admins"), std::string::npos) << refused.text;
}

}  // namespace
}  // namespace velmora::testing
