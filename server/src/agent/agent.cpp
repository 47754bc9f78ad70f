/*
 * Answers one message from start to finish: reads its intent, picks a route, runs the tools the
 * route needs, streams the answer and commits it. run_agent sets the order and hands two closures,
 * run_tool and announce, to the answerers, so events, timing and findings are handled in one
 * place. An answerer that returns nothing passes the question on: first insight, then a named
 * document, then the route, and last the intent's own steps with compose_answer. Investigation
 * carries the sources, the intent and the refused or cancelled tools along this path.
 */
#include "agent/agent.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <set>

#include "accounts/invitations.h"
#include "agent/actions.h"
#include "agent/analyst.h"
#include "agent/compose.h"
#include "agent/intent.h"
#include "agent/investigate.h"
#include "agent/report.h"
#include "agent/team_repo.h"
#include "agent/text.h"
#include "agent/tools.h"
#include "knowledge/knowledge_documents_repo.h"
#include "reports/reports_repo.h"

namespace velmora::agent {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kThinkingText = "Reading your question";
constexpr const char* kStoreFailedText = "The answer could not be saved to the conversation";

int64_t ms_since(Clock::time_point start) {
  // Durations use the steady clock, so a change of the system time cannot make one negative or too
  // long.
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string iso_now() {
  auto now = std::chrono::system_clock::now();
  // to_time_t gives seconds, so the milliseconds are taken apart from the same clock reading: a
  // count ending in 4567 ms gives the fraction .567.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, while gmtime shares one buffer that requests on other
  // threads could overwrite.
  gmtime_r(&seconds, &utc);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return buffer;
}

std::string new_session_id() {
  // One generator per thread, seeded at its first use, so concurrent requests need no lock around
  // its state.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  char buffer[24];
  // Prefix, 16 zero-padded hex digits and the closing NUL take 4 + 16 + 1 = 21 bytes, which fit
  // into the 24.
  std::snprintf(buffer, sizeof buffer, "ses_%016llx", static_cast<unsigned long long>(generator()));
  return buffer;
}

// One planned tool call. The source is an index into the investigation's sources, so that list
// must keep its order between planning and running.
struct Step {
  std::string tool;
  std::size_t source = 0;  // summarise_source only
};

// The tools an intent needs, in order, before the settings and the step budget are applied.
std::vector<Step> steps_for(const Investigation& investigation) {
  const Intent& intent = investigation.intent;
  std::vector<Step> steps;
  switch (intent.kind) {
    case IntentKind::kFiles: steps.push_back({kToolInspectFiles}); break;
    case IntentKind::kOverview:
    case IntentKind::kCount:
      steps.push_back({kToolListSources});
      steps.push_back({kToolCountRecords});
      break;
    case IntentKind::kSummarise: {
      steps.push_back({kToolListSources});
      std::vector<std::size_t> targets = intent.targets;
      // Named targets win. Without them every source is summarised only if the intent asks for
      // all; otherwise the listing is the whole plan.
      if (targets.empty() && intent.all_sources) {
        for (std::size_t i = 0; i < investigation.sources.size(); ++i) targets.push_back(i);
      }
      for (std::size_t index : targets) steps.push_back({kToolSummariseSource, index});
      break;
    }
    case IntentKind::kUnknown:
      steps.push_back({kToolListSources});
      steps.push_back({kToolFindFields});
      break;
    case IntentKind::kGreeting:
    case IntentKind::kThanks:
    case IntentKind::kHelp:
    case IntentKind::kConnect: steps.push_back({kToolListSources}); break;
  }
  return steps;
}

// Applies the workspace's settings to the intent's steps. A refused tool is recorded once by name
// and takes nothing from the budget, because the policy is asked before the count. For example,
// summarising five sources makes six steps; with all tools allowed and a budget of 3, the plan is
// the listing and the first two summaries.
std::vector<Step> plan_steps(Investigation& investigation, const json& agent_settings) {
  ToolPolicy policy = tool_policy(agent_settings);
  int budget = max_iterations(agent_settings);
  std::vector<Step> plan;
  for (Step& step : steps_for(investigation)) {
    if (!policy.allows(step.tool)) {
      auto& refused = investigation.tools_not_allowed;
      if (std::find(refused.begin(), refused.end(), step.tool) == refused.end()) refused.push_back(step.tool);
      continue;
    }
    // Reached only while another allowed step is waiting, so a plan that fits the budget exactly
    // is not marked as exhausted.
    if (static_cast<int>(plan.size()) == budget) {
      investigation.budget_exhausted = true;
      break;
    }
    plan.push_back(std::move(step));
  }
  return plan;
}

// Passes events on until the reader goes away. Afterwards no further tool runs (run_agent asks
// open() before each step), but the answer is still written from what was found and committed,
// so a dropped connection loses nothing that was asked.
class Emitter {
 public:
  explicit Emitter(AgentSink& sink) : sink_(sink) {}

  void emit(const std::string& type, json data) {
    if (!open_) return;
    // The type travels inside the payload too, replacing a "type" key the caller may have set.
    data["type"] = type;
    // One false from the sink closes the emitter for good: nothing sets open_ back to true.
    open_ = sink_.emit(AgentEvent{type, std::move(data)});
  }

  bool open() const { return open_; }

 private:
  // Borrowed, so the sink must outlive the emitter.
  AgentSink& sink_;
  bool open_ = true;
};

ToolRun run_step(const Step& step, Investigation& investigation, const AgentRequest& request,
                 const WorkspaceSnapshot& workspace) {
  if (step.tool == kToolInspectFiles) return run_inspect_files(investigation, request.files);
  if (step.tool == kToolListSources) return run_list_sources(investigation);
  if (step.tool == kToolCountRecords) return run_count_records(investigation);
  if (step.tool == kToolFindFields) return run_find_fields(investigation, request.message, workspace);
  // Whatever is left is run as a source summary. A new tool in steps_for needs its own line above,
  // or it would summarise source 0, the default of Step.
  return run_summarise_source(investigation, step.source, workspace);
}

json step_input(const Step& step, const Investigation& investigation, const AgentRequest& request) {
  // at() throws on an index outside the list, where [] would read past its end.
  if (step.tool == kToolSummariseSource) return {{"source", investigation.sources.at(step.source).name}};
  if (step.tool == kToolInspectFiles) {
    json names = json::array();
    for (const FileAttachment& file : request.files) names.push_back(file.name);
    return {{"files", names}};
  }
  return json::object();
}

using ToolRunner = std::function<ToolRun(const std::string&, const json&, const std::function<ToolRun()>&)>;
using Announcer = std::function<void(const std::vector<std::string>&)>;

constexpr int kKnowledgeHits = 5;
constexpr const char* kToolSearchKnowledge = "search_knowledge";
constexpr const char* kToolReadDocument = "read_document";
constexpr const char* kToolBuildReport = "build_report";
constexpr const char* kToolSaveReport = "save_report";
constexpr const char* kToolReadPlan = "read_plan";
constexpr const char* kToolInviteMember = "invite_member";
constexpr const char* kInviteRefusedText =
    "Only the owners and admins of this workspace can invite people. Ask one of them to send the invitation.";
constexpr const char* kInviteCancelledText = "Cancelled \xE2\x80\x94 nobody was invited.";
constexpr const char* kNoReportDataText =
    "I need data with figures to write a report. Import a CSV or Excel file in the chat (drag it onto this page) or "
    "connect an integration, then ask again.";

// "Summarise X", "describe X", "what is in X": the questions a profile of the source answers.
bool asks_for_profile(const std::string& message) {
  // Compared as words and not as raw text; a single matching phrase is enough.
  std::vector<std::string> words = words_of(message);
  for (const char* phrase : {"summarise", "summarize", "summary", "describe", "what is in", "what's in", "whats in",
                             "profile", "overview of", "tell me about", "schema of", "fields of", "columns of"}) {
    if (has_phrase(words, phrase)) return true;
  }
  return false;
}

std::string attached_note(const std::string& name) {
  return "_From **" + name + "**, attached to this conversation only: it is not saved as a data source._";
}

Route choose_route(const AgentRequest& request, const WorkspaceSnapshot& workspace,
                   const Investigation& investigation) {
  // Must stay first: answer_by_route dereferences the store without a test of its own, and relies
  // on a null store never getting past this line. Messages with attachments go to the intent's
  // steps as well.
  if (workspace.store == nullptr || !request.files.empty()) return Route::kIntentSteps;
  Route route = route_for(request.message, request.previous_rich_response);
  IntentKind kind = investigation.intent.kind;
  // Every question about data goes to the reader; a profile card answers only "what is in X",
  // "describe X" and "summarise X", and greetings, thanks and connecting a system keep their
  // own answers. The reader hands overviews and help back when it reads nothing specific.
  if (route == Route::kAnalyst || route == Route::kKnowledge) {
    if (kind == IntentKind::kGreeting || kind == IntentKind::kThanks || kind == IntentKind::kConnect ||
        kind == IntentKind::kFiles)
      return Route::kIntentSteps;
    // The intent alone does not decide: a summarise intent without one of the profile phrases
    // stays with the route chosen from the words.
    if (kind == IntentKind::kSummarise && asks_for_profile(request.message)) return Route::kIntentSteps;
  }
  // These two routes are taken whole or not at all. If one of the four tools is refused, or fewer
  // than four iterations are allowed, the question goes back to the intent's steps, where
  // plan_steps can drop single tools and still leave a plan.
  if (route == Route::kAnalyst || route == Route::kReport) {
    ToolPolicy policy = tool_policy(workspace.agent_settings);
    for (const char* tool : {kToolFindSource, kToolReadColumns, kToolRunQuery, kToolCheckResult}) {
      if (!policy.allows(tool)) return Route::kIntentSteps;
    }
    if (max_iterations(workspace.agent_settings) < 4) return Route::kIntentSteps;
  }
  return route;
}

// The store's clock counts milliseconds, and the division drops the started day: 180,000,000 gives
// serial 2. Reading the store's clock keeps "today" in line with the other times taken from it.
data::Day today_of(const db::Store& store) { return data::Day::from_serial(store.now() / 86400000); }

// Picks the table a report is about. A specific reading of the question wins; then the first table
// whose name contains one of the four words, even if an earlier table has a measure; then the
// first table with a measure; then simply the first. With "Customers" and "Orders" it takes
// "Orders". Null means there are no tables, or that the analyst's own reading has none. The result
// belongs to the analyst and must not outlive it.
const data::TypedTable* report_table(const Analyst& analyst) {
  if (analyst.understood() && analyst.reading().specific) return analyst.table();
  const data::TypedTable* fallback = nullptr;
  for (const data::TypedTable& table : analyst.tables()) {
    std::string name = to_lower(table.source.name);
    for (const char* word : {"sale", "order", "revenue", "invoice"}) {
      if (name.find(word) != std::string::npos) return &table;
    }
    if (!fallback && data::main_roles(table).measure) fallback = &table;
  }
  return fallback ? fallback : (analyst.tables().empty() ? nullptr : &analyst.tables().front());
}

ComposedAnswer report_answer(const ReportDraft& draft, const std::string& source, const std::string& report_id) {
  ComposedAnswer out;
  // The body is const, and [] on const json does not create a missing key, so "components",
  // "insights" and "recommendations" must be present in the draft.
  const json& body = draft.body;
  std::string text = "I saved the report **" + draft.title + "**" +
                     (draft.period.empty() ? "" : " (" + draft.period + ")") + " to Reports.\n\n" +
                     body.value("summary", "");
  json components = json::array();
  // Metrics are gathered in a pass of their own so that they lead the card, whatever their place
  // in the body; charts and tables follow in the second pass.
  for (const json& c : body["components"]) {
    if (c.value("type", "") == "metric") components.push_back(c);
  }
  auto bullets = [&](const char* key, const char* heading) {
    // Leaves out the heading together with an empty list. Items must be strings, as
    // get<std::string> throws on other types.
    if (!body[key].is_array() || body[key].empty()) return;
    text += std::string("\n\n**") + heading + "**\n";
    for (const json& item : body[key]) text += "- " + item.get<std::string>() + "\n";
  };
  bullets("insights", "Key insights");
  bullets("recommendations", "Recommended next steps");
  for (const json& c : body["components"]) {
    std::string type = c.value("type", "");
    // A table of 50 rows is still shown and one of 51 is left out of the answer; the whole body is
    // what save_report was given.
    if (type == "chart" || (type == "table" && c["rows"].size() <= 50)) components.push_back(c);
  }
  std::string queries;
  for (const std::string& q : draft.queries) queries += (queries.empty() ? "" : "\n\n") + q;
  components.push_back({{"type", "text"}, {"title", "Queries"}, {"content", queries}, {"collapsed", true}});
  text += "\n\n_The queries behind every figure are shown under the answer._";
  out.text = text;
  out.rich_response = {
      {"title", draft.title}, {"summary", draft.period}, {"components", components}, {"report", {{"id", report_id}}}};
  out.sources = json::array({{{"name", source}}});
  return out;
}

std::optional<ComposedAnswer> invite_answer(const AgentRequest& request, const WorkspaceSnapshot& workspace,
                                            const ToolRunner& run_tool, const Announcer& announce) {
  ComposedAnswer out;
  // The role is checked before the reply is read, so other members get the refusal even when their
  // message answers an approval card.
  if (workspace.user_role != "owner" && workspace.user_role != "admin") {
    out.text = kInviteRefusedText;
    return out;
  }
  InviteStep step = invite_step(request.message, request.previous_rich_response);
  if (step == InviteStep::kCancelled) {
    out.text = kInviteCancelledText;
    return out;
  }
  std::string email = email_in(request.message);
  // Until the step is kApproved the function only asks. The address is passed on as "" for
  // kAskAddress, which makes invite_question ask for one instead of showing the card.
  if (step != InviteStep::kApproved) return invite_question(workspace, step == InviteStep::kAskAddress ? "" : email);
  announce({kToolInviteMember});
  InviteOutcome result = InviteOutcome::kInvited;
  // The code is made outside the tool body because the mail and the answer below need it.
  // invite_member receives only its hash, so the plain code has to be passed on within this call.
  std::string code = accounts::new_invitation_code();
  // run_tool calls the body before it returns, so the references captured here are still alive and
  // result holds the real outcome when the wording below reads it.
  run_tool(kToolInviteMember, {{"email", email}}, [&] {
    ToolRun run;
    result =
        invite_member(*workspace.store, workspace.organisation_id, workspace.user_id, email,
                      accounts::invitation_code_hash(code), workspace.store->now() + accounts::kInvitationLifetimeMs);
    run.summary = result == InviteOutcome::kAlreadyMember    ? email + " is already a member"
                  : result == InviteOutcome::kAlreadyInvited ? "Sent " + email + " a new invitation code"
                                                             : "Recorded the invitation of " + email;
    return run;
  });
  std::string where = workspace.organisation_name.empty() ? "the workspace" : "**" + workspace.organisation_name + "**";
  if (result == InviteOutcome::kAlreadyMember) {
    out.text = "**" + email + "** is already a member of " + where + "; nothing was sent.";
  } else {
    // Starts as a failure, so a server without e-mail and a failed sending both end in the branch
    // that shows the code to the inviter. Only a successful mailing keeps the code out of the
    // answer.
    Status mailed = fail("This server sends no e-mail.");
    if (workspace.notifications && workspace.notifications->email_available())
      mailed = accounts::mail_invitation(*workspace.notifications,
                                         {email, workspace.organisation_name, workspace.user_name, code},
                                         workspace.store->now());
    std::string how =
        "They join " + where +
        " by choosing \"Join with an invitation code\" in Velmora Agent, signed in "
        "with this address, and entering the code within 14 days. It works once; nobody joins without it.";
    // A repeated invitation carries a freshly made code, so the answer says that the earlier one
    // has stopped working.
    std::string renewed = result == InviteOutcome::kAlreadyInvited ? " (the earlier code no longer works)" : "";
    if (mailed)
      out.text =
          "Invitation sent to **" + email + "**" + renewed + ": a one-time code is on its way to that address. " + how;
    else
      out.text = "Invitation recorded for **" + email + "**" + renewed + ". " +
                 (workspace.notifications && workspace.notifications->email_available()
                      ? "The e-mail could not be sent (" + mailed.error() + "), so"
                      : "This server sends no e-mail, so") +
                 " pass this one-time code on to them yourself: **" + code + "**\n\n" + how;
  }
  json rows = json::array();
  std::string list;
  // Read after invite_member has run, so the list takes in what this request has just changed.
  for (const Invitation& invitation : invitations_of(*workspace.store, workspace.organisation_id)) {
    // Acceptance is tested before the lifetime: an accepted invitation reads "joined" even when it
    // is no longer live.
    std::string status = invitation.status == "accepted" ? "joined" : invitation.live ? "pending" : "expired";
    list += "- " + invitation.email + " (" + status + ")\n";
    rows.push_back({{"E-mail", invitation.email}, {"Status", status}});
  }
  if (!list.empty()) out.text += "\n\nInvitations of this workspace:\n" + list;
  out.rich_response = {
      {"title", "Team invitations"},
      {"components",
       json::array(
           {{{"type", "table"}, {"title", "Invitations"}, {"columns", {"E-mail", "Status"}}, {"rows", rows}}})}};
  return out;
}

// The answers of the analyst's routes; nothing when the question is better answered the old way
// (a count of all records, a greeting …).
std::optional<ComposedAnswer> answer_by_route(Route route, const AgentRequest& request,
                                              const WorkspaceSnapshot& workspace, Investigation& investigation,
                                              const ToolRunner& run_tool, const Announcer& announce,
                                              std::vector<Finding>& findings) {
  const db::Store& store = *workspace.store;
  if (route == Route::kPlan) {
    announce({kToolReadPlan});
    // The body reads nothing: the plan is already in the workspace snapshot. The call makes the
    // step visible and counted in agent mode like the others.
    run_tool(kToolReadPlan, json::object(), [] {
      ToolRun run;
      run.summary = "Read the plan and this month's usage";
      return run;
    });
    return plan_answer(workspace);
  }
  if (route == Route::kInvite) return invite_answer(request, workspace, run_tool, announce);

  // The analyst's memory of the previous answer, stored under "analysis" at the end of this
  // function, comes back here so that a follow-up question can build on the earlier reading.
  // Without a previous object it is null.
  json memory =
      request.previous_rich_response.is_object() ? request.previous_rich_response.value("analysis", json()) : json();
  AnalystSetting setting{&store.database, workspace.organisation_id, today_of(store), previous_reading(memory),
                         workspace.attached_tables};
  Analyst analyst(setting, investigation.sources, request.message);
  // Shared by the knowledge route, which searches first, and the data route, which searches only
  // after finding nothing specific.
  auto search = [&] {
    std::vector<knowledge::SearchHit> hits;
    run_tool(kToolSearchKnowledge, {{"query", request.message}}, [&] {
      ToolRun run;
      hits = knowledge::search(store, workspace.user_id, workspace.organisation_id, request.message, kKnowledgeHits);
      // A set of names, because several passages may share a document: five hits from two names
      // read as 5 passages in 2 documents.
      std::set<std::string> documents;
      for (const knowledge::SearchHit& hit : hits) documents.insert(hit.name);
      run.summary = "Found " + plural(static_cast<int64_t>(hits.size()), "passage", "passages") + " in " +
                    plural(static_cast<int64_t>(documents.size()), "document", "documents");
      return run;
    });
    return hits;
  };

  if (route == Route::kReport) {
    announce({kToolFindSource, kToolBuildReport, kToolSaveReport});
    run_tool(kToolFindSource, json::object(), [&] { return analyst.find_source(); });
    // Must follow find_source, since report_table looks at the reading and the tables the analyst
    // holds. The pointer is used up to the end of this branch, within the analyst's lifetime.
    const data::TypedTable* table = report_table(analyst);
    ComposedAnswer out;
    if (!table) {
      out.text = kNoReportDataText;
      return out;
    }
    std::optional<ReportDraft> draft;
    run_tool(kToolBuildReport, {{"source", table->source.name}}, [&] {
      ToolRun run;
      draft = build_report(store.database, *table);
      // A missing draft marks the tool as failed, and after it the answer asks for data with
      // figures; nothing is saved.
      run.ok = draft.has_value();
      if (!run.ok) run.error = table->source.name + " has no figures to report on";
      run.summary = draft ? "Ran " + plural(static_cast<int64_t>(draft->queries.size()), "query", "queries") +
                                " over " + table->source.name
                          : "Nothing to report on";
      return run;
    });
    if (!draft) {
      out.text = kNoReportDataText;
      return out;
    }
    // Starts as an error, so it counts as unsaved until the tool body has stored the real result.
    Result<reports::Report> saved = Error{"not saved"};
    run_tool(kToolSaveReport, {{"title", draft->title}}, [&] {
      ToolRun run;
      saved = reports::save_report(
          store, {workspace.user_id, workspace.organisation_id, draft->title, draft->period, draft->body});
      run.ok = saved.ok();
      run.summary =
          saved ? "Saved \xE2\x80\x9C" + draft->title + "\xE2\x80\x9D to Reports" : "The report could not be saved";
      if (!saved) run.error = saved.error();
      return run;
    });
    if (!saved) {
      out.text = "I wrote the report but could not save it: " + saved.error();
      return out;
    }
    return report_answer(*draft, table->source.name, saved->id);
  }

  if (route == Route::kKnowledge) {
    // All tools are announced because the search may come back empty; the question then goes on to
    // the analyst below instead of ending here.
    announce({kToolSearchKnowledge, kToolFindSource, kToolReadColumns, kToolRunQuery, kToolCheckResult});
    std::vector<knowledge::SearchHit> hits = search();
    if (!hits.empty()) return knowledge_answer(request.message, hits);
  } else {
    announce({kToolFindSource, kToolReadColumns, kToolRunQuery, kToolCheckResult});
  }
  run_tool(kToolFindSource, json::object(), [&] { return analyst.find_source(); });
  const data::Reading& reading = analyst.reading();
  // An unmatched subject or an unknown measure keeps the question with the analyst: the fallbacks
  // to record counts and passages are skipped, so neither can stand in for the figure that was
  // asked for.
  bool refused = !reading.unmatched_subject.empty() || !reading.unknown_measure.empty();
  if (!refused && (!analyst.understood() || !reading.specific)) {
    // "How many records do I have?" is about every source: the record counts answer it.
    IntentKind kind = investigation.intent.kind;
    // Returning nothing sends run_agent on to the intent's steps. This needs tables; without them
    // the question stays here and tries the passages.
    if ((kind == IntentKind::kCount || kind == IntentKind::kOverview || kind == IntentKind::kHelp ||
         kind == IntentKind::kSummarise) &&
        analyst.has_tables())
      return std::nullopt;
    // The knowledge route has already searched with the same words and found nothing, so it does
    // not search again.
    if (route != Route::kKnowledge) {
      std::vector<knowledge::SearchHit> hits = search();
      if (!hits.empty()) return knowledge_answer(request.message, hits);
    }
    // Without an understood question there is no query to run, so the analyst answers at once. An
    // understood but unspecific one with no passages goes on to the tools.
    if (!analyst.understood()) return analyst.answer(findings);
  }
  // The three steps pass their results through the analyst's own state, which is why they take no
  // arguments and must run in this order, before answer().
  run_tool(kToolReadColumns, json::object(), [&] { return analyst.read_columns(); });
  run_tool(kToolRunQuery, json::object(), [&] { return analyst.run_query(); });
  run_tool(kToolCheckResult, json::object(), [&] { return analyst.check_result(); });
  ComposedAnswer out = analyst.answer(findings);
  if (const DataSource* used = analyst.source(); used && used->category == kAttachedCategory) {
    // An attached file is no source of the workspace: the answer says where its figure came from.
    out.sources = json::array();
    out.text += "\n\n" + attached_note(used->name);
  }
  // Kept inside the rich response, where the next message finds it as the previous analysis. With
  // no rich response object there is no place for it, and the next question starts afresh.
  json kept = analyst.memory();
  if (!kept.is_null() && out.rich_response.is_object()) out.rich_response["analysis"] = kept;
  return out;
}

// "Summarise policy.md …": the document of that name, when the user has one, summarised from its
// own text (a data source of the same name is still asked about the usual way when none is).
std::optional<ComposedAnswer> document_summary(const AgentRequest& request, const WorkspaceSnapshot& workspace,
                                               const ToolRunner& run_tool, const Announcer& announce) {
  // Nothing is announced or run until a document matches, so a message that names none leaves no
  // trace in the event stream.
  std::optional<knowledge::NamedDocument> document =
      knowledge::document_named(*workspace.store, workspace.user_id, workspace.organisation_id, request.message);
  if (!document) return std::nullopt;
  announce({kToolReadDocument});
  knowledge::KnowledgeAnswer summary;
  run_tool(kToolReadDocument, {{"document", document->name}}, [&] {
    ToolRun run;
    summary = knowledge::summarise_document(*document);
    run.summary = "Read " + document->name;
    return run;
  });
  return knowledge_reply(summary, "Summary of " + document->name);
}

}  // namespace

AgentOutcome run_agent(const AgentRequest& request, const WorkspaceSnapshot& workspace, AgentSink& sink) {
  Clock::time_point started = Clock::now();
  bool agent_mode = request.mode == "agent";
  std::string session_id = new_session_id();
  Emitter events(sink);
  events.emit("session.started",
              {{"sessionId", session_id},
               {"mode", agent_mode ? "agent" : "chat"},
               {"conversationId", request.conversation_id.empty() ? json() : json(request.conversation_id)},
               {"startedAt", iso_now()}});
  events.emit("thinking", {{"message", kThinkingText}});

  Investigation investigation;
  // The sources are listed first because the intent and the follow-up are both read against them;
  // the route is chosen later from the finished intent.
  investigation.sources = list_sources(workspace);
  investigation.intent = read_intent(request.message, investigation.sources, !request.files.empty());
  apply_follow_up(investigation.intent, request.message, investigation.sources, request.previous_sources);

  AgentOutcome outcome;
  outcome.query = request.message;
  // Titles already reported. The set removes repeats across all tools of this answer and gives the
  // count in session.completed, while the vector beside it keeps the findings in order for the
  // analyst.
  std::set<std::string> findings_told;
  std::vector<Finding> findings;
  int iterations = 0;

  // Runs one tool: in agent mode as a step the reader sees (start, progress, findings, completion);
  // in chat mode silently, so both modes give the same figures.
  auto run_tool = [&](const std::string& tool, const json& input, const std::function<ToolRun()>& body) {
    Clock::time_point tool_started = Clock::now();
    if (agent_mode) {
      ++iterations;
      events.emit("tool_start", {{"tool", tool}, {"iteration", iterations}, {"input", input}});
      events.emit("tool.progress", {{"tool", tool}, {"status", "running"}, {"ok", true}, {"elapsedMs", 0}});
    }
    ToolRun run = body();
    // Taken straight after the body, so the time spent on sending events is not counted as the
    // tool's.
    int64_t elapsed = ms_since(tool_started);
    for (const Finding& finding : run.findings) {
      // The title is the identity of a finding: a second one with the same title is dropped, even
      // if its detail or severity differs.
      if (!findings_told.insert(finding.title).second) continue;
      findings.push_back(finding);
      if (agent_mode) {
        events.emit("finding.created", {{"title", finding.title},
                                        {"severity", finding.severity},
                                        {"status", "open"},
                                        {"tool", tool},
                                        {"detail", finding.detail}});
      }
    }
    if (agent_mode) {
      json progress{{"tool", tool},
                    {"status", run.ok ? "completed" : "failed"},
                    {"ok", run.ok},
                    {"elapsedMs", elapsed},
                    {"summary", run.summary}};
      // The key is present only after a failure, so its presence alone marks an error.
      if (!run.ok) progress["error"] = run.error;
      events.emit("tool.progress", std::move(progress));
      events.emit("tool_complete",
                  {{"tool", tool}, {"success", run.ok}, {"elapsedMs", elapsed}, {"summary", run.summary}});
      json result{
          {"tool", tool}, {"success", run.ok}, {"elapsedMs", elapsed}, {"summary", run.summary}, {"input", input}};
      if (!run.ok) result["error"] = run.error;
      // Filled only in agent mode; in chat mode the stored outcome has no tool results.
      outcome.tool_results.push_back(std::move(result));
    }
    return run;
  };
  auto announce = [&](const std::vector<std::string>& tools) {
    // Chat mode shows no plan, so the answerers may call this without asking for the mode.
    if (!agent_mode) return;
    json steps = json::array();
    for (const std::string& tool : tools) steps.push_back({{"tool", tool}, {"input", json::object()}});
    events.emit("plan.created",
                {{"tools", tools}, {"maxIterations", max_iterations(workspace.agent_settings)}, {"steps", steps}});
  };

  Route route = choose_route(request, workspace, investigation);
  std::optional<ComposedAnswer> answer;
  // Both answerers read the store and are tried before the chosen route, whatever it is. An
  // insight or a named document therefore wins over a data or knowledge reading of the same
  // message.
  if (workspace.store && request.files.empty()) {
    answer = investigate_insight(request.message, workspace, run_tool, announce);
    if (!answer) answer = document_summary(request, workspace, run_tool, announce);
  }
  if (!answer && route != Route::kIntentSteps) {
    answer = answer_by_route(route, request, workspace, investigation, run_tool, announce, findings);
  }
  // Reached for kIntentSteps, and when a route handed the question back. In that case tools may
  // already have run, and the iteration count goes on from there.
  if (!answer) {
    // Chat mode runs none of the planned steps; compose_answer then works from the sources and the
    // intent.
    if (agent_mode) {
      std::vector<Step> plan = plan_steps(investigation, workspace.agent_settings);
      json tools = json::array();
      json steps = json::array();
      for (const Step& step : plan) {
        // Each tool is named once, while the steps keep every call: a listing and three summaries
        // make two tools and four steps.
        if (std::find(tools.begin(), tools.end(), step.tool) == tools.end()) tools.push_back(step.tool);
        steps.push_back({{"tool", step.tool}, {"input", step_input(step, investigation, request)}});
      }
      events.emit("plan.created",
                  {{"tools", tools}, {"maxIterations", max_iterations(workspace.agent_settings)}, {"steps", steps}});
      for (const Step& step : plan) {
        if (!events.open()) {
          // The reader left: the remaining tools are cancelled, each named once.
          auto& cancelled = investigation.tools_cancelled;
          if (std::find(cancelled.begin(), cancelled.end(), step.tool) == cancelled.end())
            cancelled.push_back(step.tool);
          // Goes on instead of breaking off, so the tools of the later steps are recorded as
          // cancelled too.
          continue;
        }
        run_tool(step.tool, step_input(step, investigation, request),
                 [&] { return run_step(step, investigation, request, workspace); });
      }
    }
    // Runs even when the reader has left, because the commit below needs an answer.
    answer = compose_answer(request, workspace, investigation, agent_mode);
  }
  // A reference into the optional, which is set on every path by now; the moves further down empty
  // it.
  ComposedAnswer& composed = *answer;
  // The text is cut into pieces for streaming and stays whole itself, as the token estimate and
  // the outcome still need it.
  for (std::string& piece : answer_pieces(composed.text)) events.emit("token", {{"content", std::move(piece)}});
  if (!composed.interaction.is_null()) {
    events.emit("interaction.required", composed.interaction);
    // Stored with the rich blocks, so a reloaded conversation asks again.
    if (composed.rich_response.is_null()) composed.rich_response = {{"components", json::array()}};
    // This is the place approval_email reads on the next message. Without this copy a reply to the
    // card would find no pending address and could not approve the invitation.
    composed.rich_response["interaction"] = composed.interaction;
  }

  // Only the names of attached files enter the prompt estimate, not their contents.
  std::string prompt = request.message + "\n" + request.context;
  for (const FileAttachment& file : request.files) prompt += "\n" + file.name;
  int64_t prompt_tokens = estimate_tokens(prompt);
  // Must come before the move below, which leaves the text in an unspecified state.
  int64_t completion_tokens = estimate_tokens(composed.text);
  outcome.answer = std::move(composed.text);
  outcome.rich_response = std::move(composed.rich_response);
  outcome.sources = std::move(composed.sources);
  outcome.interaction = std::move(composed.interaction);
  outcome.total_tokens = prompt_tokens + completion_tokens;
  // Taken before the commit, so the stored time leaves out the saving itself.
  outcome.elapsed_ms = ms_since(started);
  outcome.usage = {{"promptTokens", prompt_tokens},
                   {"completionTokens", completion_tokens},
                   {"totalTokens", outcome.total_tokens},
                   {"elapsedMs", outcome.elapsed_ms}};

  // Saving comes before the closing events, because "done" carries the conversation id that the
  // commit returns, and so that a reader is not told of success before the answer is stored.
  CommitResult committed = sink.commit(outcome);
  // A failed commit ends the stream with "error" in place of "session.completed" and "done"; the
  // caller still gets the full outcome.
  if (!committed.error.empty()) {
    events.emit("error", {{"error", kStoreFailedText}, {"code", "STORE"}, {"message", committed.error}});
    return outcome;
  }
  if (agent_mode) {
    events.emit("session.completed", {{"sessionId", session_id},
                                      {"iterations", iterations},
                                      {"findings", static_cast<int64_t>(findings_told.size())},
                                      {"elapsedMs", outcome.elapsed_ms}});
  }
  events.emit("done", completion_json(outcome, committed.conversation_id));
  return outcome;
}

// The payload of "done": the outcome without the query and the answer text, which has already gone
// out as tokens. The id is a parameter because the outcome is filled before the commit that
// returns it.
json completion_json(const AgentOutcome& outcome, const std::string& conversation_id) {
  return {{"conversationId", conversation_id},
          {"sources", outcome.sources},
          {"usage", outcome.usage},
          {"elapsedMs", outcome.elapsed_ms},
          {"richResponse", outcome.rich_response},
          {"interaction", outcome.interaction},
          {"toolResults", outcome.tool_results}};
}

}  // namespace velmora::agent
