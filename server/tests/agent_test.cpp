// The built-in agent without HTTP: what it reads from a workspace held in memory, which events it
// emits in which order, and what its answers say.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/intent.h"
#include "agent/profile.h"
#include "agent/text.h"
#include "agent/workspace.h"
#include "util/base64.h"

namespace velmora::agent {
namespace {

using nlohmann::json;

// Plays both the reader of the stream and the store. It keeps a copy of each event and of the last
// outcome, and a test can make it refuse events through accept_after or fail the commit through
// fail.
class FakeSink : public AgentSink {
 public:
  bool emit(const AgentEvent& event) override {
    events.push_back(event);
    // The event is stored before it is judged, so a refused one is in events as well. With
    // accept_after = 2 the first call returns true (1 < 2), the second false, and both are kept. A
    // negative value accepts without limit.
    return accept_after < 0 || static_cast<int>(events.size()) < accept_after;
  }
  CommitResult commit(const AgentOutcome& outcome) override {
    // Counted rather than flagged, so a test can tell one commit from two.
    ++commits;
    committed = outcome;
    // A failure returns an empty conversation id with the error text; an empty `fail` means
    // success.
    return {fail.empty() ? "conv-1" : "", fail};
  }

  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const AgentEvent& e : events) out.push_back(e.type);
    return out;
  }
  // The pointers lead into events and become invalid when that vector grows, so call this after
  // the run has ended.
  std::vector<const AgentEvent*> of_type(const std::string& type) const {
    std::vector<const AgentEvent*> out;
    for (const AgentEvent& e : events) {
      if (e.type == type) out.push_back(&e);
    }
    return out;
  }
  std::vector<std::string> tools_started() const {
    std::vector<std::string> out;
    for (const AgentEvent* e : of_type("tool_start")) out.push_back(e->data["tool"]);
    return out;
  }
  // Joins the streamed pieces in the order they came, so a test can compare them with the returned
  // answer.
  std::string text() const {
    std::string out;
    for (const AgentEvent* e : of_type("token")) out += e->data["content"].get<std::string>();
    return out;
  }

  std::vector<AgentEvent> events;
  int accept_after = -1;  // refuse events from this count on
  int commits = 0;
  AgentOutcome committed;
  std::string fail;
};

// Wraps cells as an ordinary imported row. A summary record, whose last member contains
// csv_summary, is built by hand where a test needs one.
StoredRecord row(json data) { return StoredRecord{std::move(data), "Sales 2024 - Row", "csv_sales.csv_row"}; }

// A workspace with a file import of three rows, a connected integration whose endpoint never
// synced, and two records left behind by a deleted integration.
struct Workspace {
  WorkspaceSnapshot snapshot;
  // The key is integration id and endpoint id joined by "::"; read_records builds it and
  // refresh_stats takes it apart again.
  std::map<std::string, std::vector<StoredRecord>> stored;

  Workspace() {
    snapshot.organisation_id = "org-1";
    snapshot.organisation_name = "Acme Ltd";
    snapshot.user_name = "Ada";
    snapshot.context = {{"companyName", "Acme"}, {"description", "Garden tools"}};
    // 4 differs from the default of 6, so a plan that reports 4 shows the setting was read.
    snapshot.agent_settings = {{"maxIterations", 4}};
    snapshot.integrations = json::array({
        {{"id", "file_1"},
         {"name", "Sales 2024"},
         {"type", "csv"},
         {"enabled", true},
         {"endpoints", json::array()},
         {"lastSyncAt", "2026-12-01T10:00:00.000Z"},
         {"lastSyncStatus", "success"}},
        {{"id", "shop"},
         {"name", "Shop"},
         {"type", "custom"},
         {"enabled", true},
         {"endpoints", json::array({{{"id", "ep1"}, {"label", "Orders"}, {"dataType", "orders"}}})}},
    });
    // _rowIndex and _totalRows are bookkeeping of the import and not data: the summary test
    // expects these rows to have 2 fields.
    stored["file_1::csv_sales.csv"] = {
        row({{"Region", "North"}, {"Revenue", "100"}, {"_rowIndex", 0}, {"_totalRows", 3}}),
        row({{"Region", "North"}, {"Revenue", "200"}, {"_rowIndex", 1}, {"_totalRows", 3}}),
        row({{"Region", "South"}, {"Revenue", "300"}, {"_rowIndex", 2}, {"_totalRows", 3}}),
    };
    // No integration has the id "old", so these records show up as a dataset of their own. One of
    // the two names is blank on purpose, which leaves the field exactly half filled.
    stored["old::customers"] = {row({{"Name", "Bo"}}), row({{"Name", ""}})};
    refresh_stats();
    // The callback holds `this`. A copy of a Workspace would still read from the original, so a
    // test changes the one it created and passes its snapshot by reference.
    snapshot.read_records = [this](const std::string& integration, const std::string& endpoint, int limit) {
      // This is a copy, so cutting it to the limit leaves the stored rows alone. An unknown key
      // yields an empty list rather than an error.
      std::vector<StoredRecord> out = stored[integration + "::" + endpoint];
      if (static_cast<int>(out.size()) > limit) out.resize(static_cast<std::size_t>(limit));
      return out;
    };
  }

  // Has to run after each change to `stored`, or the counts the agent sees fall behind the records
  // it can read.
  void refresh_stats() {
    snapshot.record_stats.clear();
    for (const auto& [key, records] : stored) {
      // For "old::customers" the split is 3: the first three characters are the integration, and
      // the endpoint starts at 5, behind the two colons.
      std::size_t split = key.find("::");
      snapshot.record_stats.push_back({key.substr(0, split), key.substr(split + 2),
                                       static_cast<int64_t>(records.size()), "2026-12-01T10:00:00.000Z"});
    }
  }
};

AgentRequest ask(const std::string& message, const std::string& mode = "agent") {
  AgentRequest request;
  request.message = message;
  request.mode = mode;
  return request;
}

// A cell counts as a number only when all of it reads as one. Thousands separators, a currency
// sign, a percent sign and outer blanks are accepted, and 45% stays 45 rather than 0.45. The pound
// sign and its 7 are separate literals because \xA37 would be read as a single escape.
TEST(AgentText, ParsesNumbersAsCellsWriteThem) {
  struct Case {
    std::string cell;
    std::optional<double> value;
  } cases[] = {{"12", 12},
               {"-3.5", -3.5},
               {"1,234.50", 1234.5},
               {"$12", 12},
               {"\xC2\xA3"
                "7",
                7},
               {"45%", 45},
               {" 8 ", 8},
               {"", std::nullopt},
               {"abc", std::nullopt},
               {"12abc", std::nullopt},
               {"1.2.3", std::nullopt},
               {"-", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parse_number(c.cell), c.value) << c.cell;
}

// At most two decimals are kept and trailing zeros are dropped, so 1234.5 does not become
// 1,234.50, while the inner zero of 1.05 stays. Commas group the whole part, and the minus sign
// stays in front.
TEST(AgentText, FormatsNumbersForAnswers) {
  struct Case {
    double value;
    std::string text;
  } cases[] = {{0, "0"},       {1234567, "1,234,567"},  {1234.5, "1,234.5"}, {2.345, "2.35"},
               {-0.5, "-0.5"}, {-1234.25, "-1,234.25"}, {1.05, "1.05"}};
  for (const Case& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

// Names written in different ways have to meet in one form, so case, underscores, hyphens, outer
// blanks and a file ending are levelled. The dot in "v1.2 plan" does not start an ending and is
// kept.
TEST(AgentText, NormalisesSourceNamesLikeTheDataScreen) {
  EXPECT_EQ(normalise_source_name("Sales_Report-2024.xlsx"), "sales report 2024");
  EXPECT_EQ(normalise_source_name("Sales Report 2024"), "sales report 2024");
  EXPECT_EQ(normalise_source_name("  csv_sales.csv "), "csv sales");
  EXPECT_EQ(normalise_source_name("v1.2 plan"), "v1.2 plan");
}

// The answer is streamed in these pieces, so joining them must give back each blank and line
// break. The count above 3 shows that the text was really cut up.
TEST(AgentText, AnswerPiecesJoinBackToTheAnswer) {
  std::string text = "## Title\n\nSome **bold** words,  spaced   out.\n| a | b |\n";
  std::vector<std::string> pieces = answer_pieces(text, 3);
  EXPECT_GT(pieces.size(), 3u);
  std::string joined;
  for (const std::string& p : pieces) joined += p;
  EXPECT_EQ(joined, text);
  EXPECT_TRUE(answer_pieces("").empty());
}

TEST(AgentText, TokenEstimateCountsCharactersNotBytesAndNeverDropsText) {
  EXPECT_EQ(estimate_tokens(""), 0);
  EXPECT_GE(estimate_tokens("a"), 1);  // a short text still costs something
  // Eight bytes, four code points: the same cost as four ASCII letters.
  EXPECT_EQ(estimate_tokens("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), estimate_tokens("abcd"));
  // Only the order of the two estimates is checked, so the formula behind them can change without
  // touching this test.
  EXPECT_LT(estimate_tokens(std::string(40, 'x')), estimate_tokens(std::string(400, 'x')));
}

// Integrations come first, in their own order, then stored records that no integration accounts
// for. Orders has an integration but no records, hence pending with 0; customers has records but
// no integration, hence a dataset named after its endpoint.
TEST(AgentWorkspace, ListsSourcesFromIntegrationsAndStoredRecords) {
  Workspace w;
  std::vector<DataSource> sources = list_sources(w.snapshot);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].name, "Sales 2024");
  EXPECT_EQ(sources[0].category, "file");
  EXPECT_EQ(sources[0].format, "CSV");
  EXPECT_EQ(sources[0].record_count, 3);
  EXPECT_EQ(sources[1].name, "Orders");
  EXPECT_EQ(sources[1].status, "pending");
  EXPECT_EQ(sources[1].format, "ORDERS");
  EXPECT_EQ(sources[1].record_count, 0);
  EXPECT_EQ(sources[2].name, "customers");
  EXPECT_EQ(sources[2].category, "dataset");
  EXPECT_EQ(sources[2].record_count, 2);
}

// maxIterations is held between 1 and 12: 40 becomes 12 and 0 becomes 1. Digits written as text
// are accepted, while "lots" gives 6, the same as no setting at all.
TEST(AgentWorkspace, SettingsBoundTheAgent) {
  EXPECT_EQ(max_iterations(nullptr), 6);
  EXPECT_EQ(max_iterations(json{{"maxIterations", 3}}), 3);
  EXPECT_EQ(max_iterations(json{{"maxIterations", 40}}), 12);
  EXPECT_EQ(max_iterations(json{{"maxIterations", 0}}), 1);
  EXPECT_EQ(max_iterations(json{{"maxIterations", "5"}}), 5);
  EXPECT_EQ(max_iterations(json{{"maxIterations", "lots"}}), 6);
  EXPECT_TRUE(tool_policy(nullptr).allows("count_records"));
  // The tools setting comes in two forms. In a list, a tool that is not named is off; in an
  // object, true or false decides for the tool named.
  EXPECT_FALSE(tool_policy(json{{"tools", {"list_sources"}}}).allows("count_records"));
  EXPECT_FALSE(tool_policy(json{{"tools", {{"count_records", false}}}}).allows("count_records"));
  EXPECT_TRUE(tool_policy(json{{"tools", {{"count_records", true}}}}).allows("count_records"));
}

// Questions are read against the workspace's own source list. targets holds indexes into that
// list, while named holds the name the question used when no source matches it, such as payroll.
TEST(AgentIntent, ReadsCommonQuestions) {
  Workspace w;
  std::vector<DataSource> sources = list_sources(w.snapshot);
  struct Case {
    std::string message;
    IntentKind kind;
    std::vector<std::string> targets;
    std::string named;
  } cases[] = {
      {"hi", IntentKind::kGreeting, {}, ""},
      {"Good morning!", IntentKind::kGreeting, {}, ""},
      {"thanks a lot", IntentKind::kThanks, {}, ""},
      {"What can you do?", IntentKind::kHelp, {}, ""},
      {"What data do I have?", IntentKind::kOverview, {}, ""},
      {"list my sources", IntentKind::kOverview, {}, ""},
      {"How many records do I have?", IntentKind::kCount, {}, ""},
      {"how many rows are in Sales 2024?", IntentKind::kCount, {"Sales 2024"}, ""},
      {"Summarise sales 2024", IntentKind::kSummarise, {"Sales 2024"}, ""},
      {"tell me about the orders and customers data", IntentKind::kSummarise, {"Orders", "customers"}, ""},
      {"summarise sales.csv please", IntentKind::kSummarise, {"Sales 2024"}, ""},
      {"Summarise the payroll file", IntentKind::kSummarise, {}, "payroll"},
      {"Tell me about \"Budget 2025\"", IntentKind::kSummarise, {}, "Budget 2025"},
      {"summarise all my data", IntentKind::kSummarise, {}, ""},
      {"What's the weather in Paris?", IntentKind::kUnknown, {}, ""},
      {"Help me connect a business integration.", IntentKind::kConnect, {}, ""},
      {"Help me add or connect a data source.", IntentKind::kConnect, {}, ""},
      {"What integrations do I have?", IntentKind::kOverview, {}, ""},
  };
  for (const Case& c : cases) {
    Intent intent = read_intent(c.message, sources, false);
    EXPECT_EQ(intent.kind, c.kind) << c.message;
    std::vector<std::string> names;
    for (std::size_t i : intent.targets) names.push_back(sources[i].name);
    EXPECT_EQ(names, c.targets) << c.message;
    EXPECT_EQ(intent.named, c.named) << c.message;
  }
  // The last argument says that files are attached, and it settles the kind even for a message
  // that means nothing on its own.
  EXPECT_EQ(read_intent("anything", sources, true).kind, IntentKind::kFiles);
}

// Words like "it" and "them" take their sources from the previous answer, but a source named in
// the message wins, and "all of them" widens the question to everything. A previous source that no
// longer exists is dropped, and with none left all sources are meant.
TEST(AgentIntent, FollowUpsReferBackToThePreviousAnswer) {
  Workspace w;
  std::vector<DataSource> sources = list_sources(w.snapshot);
  struct Case {
    std::string message;
    std::vector<std::string> previous;
    std::vector<std::string> targets;
    bool all_sources;
  } cases[] = {
      {"how many records does it have?", {"customers"}, {"customers"}, false},
      {"summarise them", {"Sales 2024", "Orders"}, {"Sales 2024", "Orders"}, false},
      {"summarise them", {}, {}, true},
      {"summarise all of them", {"customers"}, {}, true},
      {"how many records are in Orders?", {"customers"}, {"Orders"}, false},
      {"how many records do I have?", {"customers"}, {}, true},
      {"summarise it", {"Deleted source"}, {}, true},
  };
  for (const Case& c : cases) {
    Intent intent = read_intent(c.message, sources, false);
    // Changes the intent in place, so it has to come after read_intent has found the sources named
    // in the message.
    apply_follow_up(intent, c.message, sources, c.previous);
    std::vector<std::string> names;
    for (std::size_t i : intent.targets) names.push_back(sources[i].name);
    EXPECT_EQ(names, c.targets) << c.message;
    EXPECT_EQ(intent.all_sources, c.all_sources) << c.message;
  }
}

TEST(AgentProfile, ProfilesStoredRowsAndTheTruncationSummary) {
  std::vector<StoredRecord> records = {
      row({{"Region", "North"}, {"Revenue", "1,000"}, {"_rowIndex", 0}, {"_totalRows", 500}}),
      row({{"Region", ""}, {"Revenue", "250.5"}, {"_rowIndex", 1}, {"_totalRows", 500}}),
      StoredRecord{{{"headers", {"Revenue", "Region"}}, {"totalRows", 500}, {"storedRows", 300}, {"truncated", true}},
                   "Sales - Summary (500 total rows)",
                   "csv_sales.csv_summary_1"},
  };
  TableProfile profile = profile_records(records);
  EXPECT_EQ(profile.rows, 2);
  EXPECT_EQ(profile.total_rows, 500);
  EXPECT_TRUE(profile.truncated);
  ASSERT_EQ(profile.fields.size(), 2u);
  EXPECT_EQ(profile.fields[0].name, "Revenue");  // the header order of the summary record
  EXPECT_TRUE(profile.fields[0].is_numeric());
  EXPECT_DOUBLE_EQ(profile.fields[0].sum, 1250.5);
  EXPECT_EQ(profile.fields[1].filled, 1);
}

TEST(AgentProfile, ReadsCsvAndBase64) {
  // One text holds the awkward parts of CSV: a byte order mark, semicolons as separators, a
  // separator inside quotes, a doubled quote that stands for one, both kinds of line ending, and a
  // blank line that must not become a row.
  auto table = read_csv("\xEF\xBB\xBFName;Amount\r\n\"Smith; J\";\"1\"\"2\"\r\n\r\nLee;3\n");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->headers, (std::vector<std::string>{"Name", "Amount"}));
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(table->rows[0].at("Name"), "Smith; J");
  EXPECT_EQ(table->rows[0].at("Amount"), "1\"2");
  EXPECT_EQ(table->rows[1].at("Amount"), "3");
  EXPECT_FALSE(read_csv(""));

  // Line breaks and missing padding are accepted. Text after the padding, a single leftover
  // character (6 bits, too few for a byte) and characters outside the alphabet are refused.
  EXPECT_EQ(decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64("aGVs\nbG8"), "hello");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_FALSE(decode_base64("aGVsbG8=x"));
  EXPECT_FALSE(decode_base64("a"));
  EXPECT_FALSE(decode_base64("not base64!"));
}

// The opening and closing events have fixed places in the stream, while the tool events between
// them are counted by type.
TEST(AgentRun, AgentModeRunsToolsAndStreamsEveryStep) {
  Workspace w;
  FakeSink sink;
  AgentOutcome outcome = run_agent(ask("What data do I have?"), w.snapshot, sink);

  std::vector<std::string> types = sink.types();
  ASSERT_GE(types.size(), 6u);
  EXPECT_EQ(types[0], "session.started");
  EXPECT_EQ(types[1], "thinking");
  EXPECT_EQ(types[2], "plan.created");
  EXPECT_EQ(types[types.size() - 2], "session.completed");
  EXPECT_EQ(types.back(), "done");
  // The type is also written inside the data, and the two must agree.
  for (const AgentEvent& e : sink.events) EXPECT_EQ(e.data["type"], e.type);

  const json& plan = sink.of_type("plan.created")[0]->data;
  EXPECT_EQ(plan["tools"], json({"list_sources", "count_records"}));
  EXPECT_EQ(plan["maxIterations"], 4);
  EXPECT_EQ(sink.tools_started(), (std::vector<std::string>{"list_sources", "count_records"}));
  EXPECT_EQ(sink.of_type("tool_complete").size(), 2u);
  // Two progress events for each of the two tools.
  EXPECT_EQ(sink.of_type("tool.progress").size(), 4u);
  for (const AgentEvent* e : sink.of_type("tool_complete")) EXPECT_EQ(e->data["success"], true);

  auto findings = sink.of_type("finding.created");
  // Orders is the one source without records, so there is exactly one finding.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]->data["title"], "No records stored for Orders");
  EXPECT_EQ(findings[0]->data["tool"], "count_records");
  EXPECT_EQ(findings[0]->data["severity"], "warning");

  std::string text = sink.text();
  // What the reader saw piece by piece must be the same text as the answer returned.
  EXPECT_EQ(text, outcome.answer);
  // 3 rows from the file, none for Orders and 2 customers make 5 records.
  EXPECT_NE(text.find("**3 data sources** holding **5 records**"), std::string::npos) << text;
  EXPECT_NE(text.find("| Sales 2024 | File | CSV | 3 | Ready |"), std::string::npos) << text;
  EXPECT_NE(text.find("**Orders** has no stored records yet — it has never been synced."), std::string::npos);

  const json& done = sink.events.back().data;
  EXPECT_EQ(done["conversationId"], "conv-1");
  EXPECT_EQ(done["usage"]["totalTokens"], outcome.total_tokens);
  EXPECT_GT(done["usage"]["promptTokens"].get<int64_t>(), 0);
  EXPECT_GT(done["usage"]["completionTokens"].get<int64_t>(), 0);
  EXPECT_EQ(done["usage"]["promptTokens"].get<int64_t>() + done["usage"]["completionTokens"].get<int64_t>(),
            outcome.total_tokens);
  // The elapsed time differs from run to run, so only its presence is checked.
  EXPECT_TRUE(done["usage"].contains("elapsedMs"));
  EXPECT_EQ(
      done["richResponse"]["components"][1],
      json({{"type", "metric"}, {"title", "Records"}, {"value", "5"}, {"description", "stored across all sources"}}));
  EXPECT_EQ(done["sources"].size(), 3u);
  EXPECT_EQ(sink.commits, 1);
  EXPECT_EQ(sink.committed.query, "What data do I have?");
}

// The figures follow from the Revenue cells 100, 200 and 300: total 600, average 200. North fills
// 2 of the 3 Region cells, which makes it the most common value.
TEST(AgentRun, SummaryIsComputedFromTheStoredRecords) {
  Workspace w;
  FakeSink sink;
  AgentOutcome outcome = run_agent(ask("Summarise Sales 2024"), w.snapshot, sink);
  EXPECT_EQ(sink.tools_started(), (std::vector<std::string>{"list_sources", "summarise_source"}));
  EXPECT_EQ(sink.of_type("tool_start")[1]->data["input"]["source"], "Sales 2024");

  EXPECT_NE(outcome.answer.find("I profiled 3 records with 2 fields"), std::string::npos) << outcome.answer;
  EXPECT_NE(outcome.answer.find("| Revenue | Number | 3 of 3 | total 600 · average 200 · from 100 to 300 |"),
            std::string::npos)
      << outcome.answer;
  EXPECT_NE(outcome.answer.find("The most common Region is **North** (2 of 3)."), std::string::npos);
  // Flattened to title=value texts, so a single comparison covers the titles, the figures and
  // their order.
  json metrics = json::array();
  for (const json& c : outcome.rich_response["components"]) {
    if (c["type"] == "metric") metrics.push_back(c["title"].get<std::string>() + "=" + c["value"].get<std::string>());
  }
  EXPECT_EQ(metrics, json({"Records=3", "Fields=2", "Total Revenue=600"}));
  EXPECT_EQ(outcome.rich_response["components"].back()["columns"], json({"Field", "Kind", "Filled", "Details"}));
  EXPECT_EQ(outcome.sources, json({{{"name", "Sales 2024"}}}));
}

// Chat mode may emit just the four types named in the loop, so no plan, tool or finding appears.
// The answer describes the source and points to Agent mode for more.
TEST(AgentRun, ChatModeAnswersInOnePassWithoutTools) {
  Workspace w;
  FakeSink sink;
  AgentOutcome outcome = run_agent(ask("Summarise Sales 2024", "chat"), w.snapshot, sink);
  for (const std::string& t : sink.types()) {
    EXPECT_TRUE(t == "session.started" || t == "thinking" || t == "token" || t == "done") << t;
  }
  EXPECT_EQ(sink.of_type("session.started")[0]->data["mode"], "chat");
  EXPECT_NE(outcome.answer.find("File source · CSV · 3 records"), std::string::npos) << outcome.answer;
  EXPECT_NE(outcome.answer.find("switch to Agent mode"), std::string::npos);
  EXPECT_TRUE(outcome.tool_results.empty());
}

// The answers have to admit what is missing instead of inventing it. Each case looks for one
// phrase, so the wording around it is free to change.
TEST(AgentRun, AnswersAreHonestAboutWhatTheWorkspaceHolds) {
  Workspace w;
  // Left with its defaults, it stands for a workspace with nothing in it.
  WorkspaceSnapshot empty;
  struct Case {
    const WorkspaceSnapshot* workspace;
    std::string message;
    std::string expected;
  } cases[] = {
      {&w.snapshot, "hello", "Hello Ada! I'm Velmora, the agent for **Acme**."},
      {&w.snapshot, "hello",
       "I can see 3 data sources holding 5 records: **Sales 2024**, **Orders** and **customers**."},
      {&empty, "hi", "Your workspace has no data sources yet."},
      {&w.snapshot, "What's the weather in Paris?", "I can't answer that from your workspace's data."},
      {&w.snapshot, "Summarise the payroll file",
       "I couldn't find a data source called \"payroll\" in your workspace."},
      {&w.snapshot, "Summarise Orders", "**Orders** has no stored records yet, so there is nothing to summarise."},
      {&w.snapshot, "how many records are in customers", "**customers** holds **2 records**"},
      {&empty, "What data do I have?", "Your workspace has no data sources yet."},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so the last event checked below belongs to this run.
    FakeSink sink;
    AgentOutcome outcome = run_agent(ask(c.message), *c.workspace, sink);
    EXPECT_NE(outcome.answer.find(c.expected), std::string::npos) << c.message << "\n" << outcome.answer;
    EXPECT_EQ(sink.types().back(), "done") << c.message;
  }
}

// The question names no source, so find_fields matches its words with field names: "revenue" finds
// Revenue, and the plural "regions" still finds Region. Chat mode runs no tools and therefore
// declines the same question.
TEST(AgentRun, QuestionsAboutAFieldAreAnsweredFromItsRecords) {
  Workspace w;
  FakeSink sink;
  AgentOutcome outcome = run_agent(ask("What is our total revenue?"), w.snapshot, sink);
  EXPECT_EQ(sink.tools_started(), (std::vector<std::string>{"list_sources", "find_fields"}));
  EXPECT_NE(
      outcome.answer.find("- **Revenue** in **Sales 2024** (3 records): total 600 · average 200 · from 100 to 300."),
      std::string::npos)
      << outcome.answer;
  EXPECT_EQ(outcome.rich_response["components"][0]["value"], "600");
  EXPECT_EQ(outcome.sources, json({{{"name", "Sales 2024"}}}));

  FakeSink names;
  outcome = run_agent(ask("which regions sell best?"), w.snapshot, names);
  EXPECT_NE(outcome.answer.find("**Region** in **Sales 2024**"), std::string::npos) << outcome.answer;
  FakeSink chat;
  outcome = run_agent(ask("What is our total revenue?", "chat"), w.snapshot, chat);
  EXPECT_NE(outcome.answer.find("I can't answer that from your workspace's data."), std::string::npos);
}

// A general wish to connect something leads to a choice of systems, while a message that names one
// goes straight to the setup form.
TEST(AgentRun, ConnectingASystemAsksWhichOneThenOpensTheSecureForm) {
  Workspace w;
  FakeSink which;
  AgentOutcome outcome = run_agent(ask("Help me connect a business integration"), w.snapshot, which);
  auto asked = which.of_type("interaction.required");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->data["kind"], "choice");
  EXPECT_EQ(asked[0]->data["options"], json({"Sage", "SAP", "Google Sheets", "Custom REST API"}));
  // The interaction appears in its own event, in the final event and in the rich response, and a
  // reader of any of them must find the same thing.
  EXPECT_EQ(which.events.back().data["interaction"]["kind"], "choice");
  EXPECT_EQ(outcome.rich_response["interaction"], outcome.interaction);
  EXPECT_NE(outcome.answer.find("never paste them into the chat"), std::string::npos);
  // Only Orders is listed: the file import and the records left by the deleted integration do not
  // count as connected systems.
  EXPECT_NE(outcome.answer.find("Already connected: **Orders**."), std::string::npos) << outcome.answer;

  struct Case {
    // A bare "Sage" is enough, since it is also one of the options offered by the choice above.
    std::string message;
    std::string type;
    std::string grant;
  } cases[] = {{"Sage", "sage", "password"},
               {"connect our Google Sheets", "google_sheets", "client_credentials"},
               {"Custom REST API", "custom", "client_credentials"}};
  FakeSink saved;
  // The message names Sage and speaks of a connection, yet it must not open the form again,
  // because it says that the configuration is already saved.
  outcome = run_agent(ask("I saved the secure configuration for Sage Production. Do not repeat any credentials. Tell "
                          "me the safest next step to verify the connection and make its data available."),
                      w.snapshot, saved);
  EXPECT_TRUE(saved.of_type("interaction.required").empty());
  EXPECT_NE(outcome.answer.find("The configuration of **Sage Production** is saved"), std::string::npos)
      << outcome.answer;
  for (const Case& c : cases) {
    FakeSink setup;
    outcome = run_agent(ask(c.message), w.snapshot, setup);
    ASSERT_EQ(setup.of_type("interaction.required").size(), 1u) << c.message;
    const json& interaction = setup.of_type("interaction.required")[0]->data;
    EXPECT_EQ(interaction["kind"], "integration_setup") << c.message;
    EXPECT_EQ(interaction["integration"]["type"], c.type) << c.message;
    EXPECT_EQ(interaction["integration"]["grantType"], c.grant) << c.message;
  }
}

// Listing the sources and summarising the first one use up both steps, so the answer has to say
// that the second source was not read.
TEST(AgentRun, AgentSettingsLimitStepsAndTools) {
  Workspace w;
  w.snapshot.agent_settings = {{"maxIterations", 2}};
  FakeSink limited;
  AgentOutcome outcome = run_agent(ask("summarise sales 2024 and customers"), w.snapshot, limited);
  EXPECT_EQ(limited.of_type("tool_start").size(), 2u);
  EXPECT_EQ(limited.of_type("plan.created")[0]->data["maxIterations"], 2);
  EXPECT_NE(outcome.answer.find("I ran out of steps before reading this source"), std::string::npos);

  // A list with list_sources alone switches summarise_source off. The plan leaves it out, and the
  // answer names it as the reason there is no summary.
  w.snapshot.agent_settings = {{"tools", {"list_sources"}}};
  FakeSink refused;
  outcome = run_agent(ask("summarise sales 2024"), w.snapshot, refused);
  EXPECT_EQ(refused.of_type("plan.created")[0]->data["tools"], json({"list_sources"}));
  EXPECT_NE(outcome.answer.find("switch off summarise_source"), std::string::npos) << outcome.answer;
}

// One file can be read and two cannot. Each unreadable file becomes a finding, in the order of the
// attachments, and the run carries on with the rest.
TEST(AgentRun, AttachedFilesAreReadOrReportedAsUnreadable) {
  Workspace w;
  AgentRequest request = ask("What is in these files?");
  request.files = {{"sales.csv", "text/csv", "UmVnaW9uLEFtb3VudApOb3J0aCwxMApTb3V0aCwyMAo="},  // 2 rows
                   {"broken.csv", "text/csv", "%%%"},
                   {"deck.pdf", "application/pdf", "JVBERi0="}};
  FakeSink sink;
  AgentOutcome outcome = run_agent(request, w.snapshot, sink);
  EXPECT_EQ(sink.of_type("tool_start")[0]->data["tool"], "inspect_files");
  std::vector<std::string> titles;
  for (const AgentEvent* e : sink.of_type("finding.created")) titles.push_back(e->data["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Could not read broken.csv", "Could not read deck.pdf"}));
  // 32 bytes is the size of the decoded file; its base64 text is 44 characters long.
  EXPECT_NE(outcome.answer.find("**sales.csv** (32 bytes): 2 rows and 2 columns."), std::string::npos)
      << outcome.answer;
  EXPECT_NE(outcome.answer.find("Amount adds up to **30**"), std::string::npos);
  EXPECT_NE(outcome.answer.find("**broken.csv**: I couldn't read it."), std::string::npos);
}

TEST(AgentRun, TruncatedImportsAndSparseFieldsBecomeFindings) {
  Workspace w;
  // Adds the summary record of a shortened import, whose truncated flag is what leads to the
  // finding.
  w.stored["file_1::csv_sales.csv"].push_back(
      StoredRecord{{{"headers", {"Region", "Revenue"}}, {"totalRows", 900}, {"storedRows", 300}, {"truncated", true}},
                   "Sales 2024 - Summary (900 total rows)",
                   "csv_sales.csv_summary_1"});
  w.refresh_stats();
  FakeSink sink;
  run_agent(ask("summarise sales 2024 and customers"), w.snapshot, sink);
  std::vector<std::string> titles;
  for (const AgentEvent* e : sink.of_type("finding.created")) titles.push_back(e->data["title"]);
  // customers yields no finding yet: one of its two names is filled, and half does not count as
  // mostly empty.
  EXPECT_EQ(titles, (std::vector<std::string>{"Only part of Sales 2024 is stored"}));

  // A second blank leaves 1 of 3 names filled, which is enough for the finding.
  w.stored["old::customers"].push_back(row({{"Name", ""}}));
  w.refresh_stats();
  FakeSink sparse;
  run_agent(ask("summarise customers"), w.snapshot, sparse);
  ASSERT_EQ(sparse.of_type("finding.created").size(), 1u);
  EXPECT_EQ(sparse.of_type("finding.created")[0]->data["title"], "\"Name\" is mostly empty in customers");
}

// An answer that could not be stored must not look finished, so the stream ends with an error and
// contains no done event.
TEST(AgentRun, FailedCommitEndsWithAnErrorEventInsteadOfDone) {
  Workspace w;
  FakeSink sink;
  sink.fail = "disk full";
  run_agent(ask("hi"), w.snapshot, sink);
  EXPECT_EQ(sink.types().back(), "error");
  EXPECT_EQ(sink.events.back().data["code"], "STORE");
  EXPECT_TRUE(sink.of_type("done").empty());
}

// The second event is refused and none may follow it, but the answer is still composed and
// committed once.
TEST(AgentRun, AGoneReaderStopsTheEventsButTheAnswerIsStillKept) {
  Workspace w;
  FakeSink sink;
  sink.accept_after = 2;
  AgentOutcome outcome = run_agent(ask("What data do I have?"), w.snapshot, sink);
  // The sink records the refused event too, so a run that kept emitting would bring the count
  // above 2.
  EXPECT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.commits, 1);
  EXPECT_FALSE(outcome.answer.empty());
}

// The reader leaving is seen at the next step: tools not yet started never run (no records are
// read for them), and the kept answer says which ones were left out.
TEST(AgentRun, AGoneReaderCancelsTheRemainingTools) {
  struct Case {
    const char* name;
    int accept_after;  // the event count from which the sink refuses
    std::vector<std::string> ran;
    int record_reads;
  };
  // Events: session.started, thinking, plan.created, then per tool tool_start, two tool.progress,
  // tool_complete. The refusal of an event inside a tool's run lets that tool finish.
  const std::vector<Case> cases = {
      {"gone before the plan", 3, {}, 0},
      {"gone during the first tool", 5, {"list_sources"}, 0},
      {"still there", -1, {"list_sources", "summarise_source"}, 1},
  };
  // With 3 the refusal falls on plan.created, so no tool starts. With 5 it falls on the first
  // tool.progress of list_sources, which still finishes, but summarise_source, the tool that reads
  // records, is never begun.
  for (const Case& c : cases) {
    Workspace w;
    int reads = 0;
    // The original callback is copied before it is replaced. Calling snapshot.read_records from
    // inside the wrapper would call the wrapper itself without end.
    auto read = w.snapshot.read_records;
    w.snapshot.read_records = [&reads, read](const std::string& i, const std::string& e, int limit) {
      ++reads;
      return read(i, e, limit);
    };
    FakeSink sink;
    sink.accept_after = c.accept_after;
    AgentOutcome outcome = run_agent(ask("Summarise Sales 2024"), w.snapshot, sink);
    std::vector<std::string> ran;
    for (const json& r : outcome.tool_results) ran.push_back(r["tool"]);
    EXPECT_EQ(ran, c.ran) << c.name;
    EXPECT_EQ(reads, c.record_reads) << c.name;
    EXPECT_EQ(sink.commits, 1) << c.name;
    // The note about the closed connection must be in the committed answer exactly when the sink
    // was set to refuse, so the check compares two truth values.
    bool told = sink.committed.answer.find("The connection closed before") != std::string::npos;
    EXPECT_EQ(told, c.accept_after >= 0) << c.name << ": " << sink.committed.answer;
  }
}

// Both runs share a workspace but have their own sinks. Equal answers and token counts show that
// nothing random or tied to the time enters them.
TEST(AgentRun, SameQuestionSameAnswerAndTokenCount) {
  Workspace w;
  FakeSink a;
  FakeSink b;
  AgentOutcome first = run_agent(ask("Summarise Sales 2024"), w.snapshot, a);
  AgentOutcome second = run_agent(ask("Summarise Sales 2024"), w.snapshot, b);
  EXPECT_EQ(first.answer, second.answer);
  EXPECT_EQ(first.total_tokens, second.total_tokens);
  // What travels with the question is part of the prompt it costs.
  AgentRequest with_context = ask("Summarise Sales 2024");
  // The question stays the same, so the larger prompt count can come only from this added context.
  with_context.context = "Attached: quarterly-figures.csv, 1,204 rows of regional sales for the last four quarters";
  FakeSink c;
  AgentOutcome third = run_agent(with_context, w.snapshot, c);
  EXPECT_GT(third.usage["promptTokens"].get<int64_t>(), first.usage["promptTokens"].get<int64_t>());
}

}  // namespace
}  // namespace velmora::agent
