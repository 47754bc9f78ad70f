/*
 * Decides, from a user's message or answer and the conversation's JSON state, whether to ask a
 * question or hand a request to the agent. evaluate opens a question about attached files or a
 * data-changing message and leaves the phase and pending message in the state it returns. The next
 * call reads the answer by that phase, so the state from one call has to be passed into the next.
 * An answer closes the question as approved or denied, or leads to another question when it cannot
 * be read.
 */
#include "decisions/decision_logic.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace velmora::decisions {
namespace {

using nlohmann::json;

// Matched as whole words, so each form needs its own entry: "update" is found in "update the
// sheet" but not in "updated". The size has to follow the list, as more entries than it states do
// not compile.
constexpr std::array<std::string_view, 31> kActionWords = {
    "import", "ingest",  "save",     "store",  "upload",  "delete",     "remove",  "update",
    "edit",   "rename",  "change",   "create", "add",     "insert",     "write",   "send",
    "post",   "publish", "schedule", "sync",   "connect", "disconnect", "run",     "generate",
    "build",  "refresh", "move",     "merge",  "convert", "export",     "download"};

constexpr const char *kAnalyseOnly =
    "Analyse the attached file(s) only. Do not save or import them; summarise "
    "what they contain and what stands out.";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Bytes with the high bit set count as letters, so a UTF-8 word such as "café" is not cut in the
// middle.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }

// Whole words of the lower-cased text, in order.
std::vector<std::string> words_of(const std::string &text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : lower(text)) {
    if (word_char(c)) {
      current += c;
    } else if (!current.empty()) {
      words.push_back(current);
      current.clear();
    }
  }
  // Text that ends in a word has no separator to push it; without this line "delete it" would lose
  // "it".
  if (!current.empty()) words.push_back(current);
  return words;
}

bool has_any(const std::vector<std::string> &words, std::initializer_list<std::string_view> wanted) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string &w) { return std::find(wanted.begin(), wanted.end(), w) != wanted.end(); });
}

// A request as remembered for a denial: lower case, single blanks, no trailing
// punctuation.
std::string normalised(const std::string &text) {
  // "Delete the report!" and "delete the  report" both give "delete the report", so a repeat is
  // recognised despite case, spacing and punctuation.
  std::string out;
  for (const std::string &w : words_of(text)) out += (out.empty() ? "" : " ") + w;
  return out;
}

json option(const char *id, const std::string &label, const std::string &description) {
  return {{"id", id}, {"label", label}, {"description", description}};
}

std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

std::vector<std::string> string_list(const json &value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const json &v : value)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Uses find because operator[] on a const object must not be given a missing key. A missing member
// and one of the wrong type both read as empty.
std::string text_of(const json &state, const char *member) {
  auto it = state.find(member);
  return it != state.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// --- the two questions
// ---------------------------------------------------------------------------

json usage_decision(const std::vector<Attachment> &files) {
  std::vector<std::string> names;
  bool any_sheet = false;
  for (const Attachment &f : files) {
    names.push_back(f.name);
    any_sheet = any_sheet || f.kind == "spreadsheet";
  }
  json options = json::array();
  options.push_back(
      option(kUsageConversation, "Analyse in this conversation only",
             "Use the file" + std::string(files.size() == 1 ? "" : "s") + " for this answer; nothing is saved."));
  if (any_sheet)
    options.push_back(
        option(kUsageAnalytics, "Import for analytics", "Save the data as a queryable source of this workspace."));
  options.push_back(
      option(kUsageKnowledge, "Add to AI Knowledge", "Index the file so the agent can search and cite it later."));
  if (any_sheet) options.push_back(option(kUsageBoth, "Both", "Import for analytics and add to AI Knowledge."));
  options.push_back(option(kCancel, "Cancel", "Do nothing with the file."));
  return {{"question", "What should I do with " + joined(names) + "?"},
          {"detail", "Nothing is saved until you choose."},
          {"options", options},
          {"allowFreeText", true}};
}

json approval_decision(const std::string &request, bool denied_before) {
  std::string detail = "Nothing is written or changed until you approve.";
  if (denied_before) detail = "You declined this request earlier in this conversation. " + detail;
  return {{"question", "This would change data in your workspace: “" + request + "”. Should I go ahead?"},
          {"detail", detail},
          {"options", json::array({option(kApprove, "Yes, go ahead", "Carry out this request."),
                                   option(kCancel, "No, cancel", "Leave everything as it is.")})},
          {"allowFreeText", true}};
}

json execution(const std::string &message, const std::vector<std::string> &files, std::vector<std::string> contexts) {
  return {{"message", message}, {"files_required", files}, {"contexts", contexts}};
}

// --- reading an answer in the user's words
// -----------------------------------------------------

enum class Reading { kUnclear, kCancel, kApprove, kConversation, kAnalytics, kKnowledge, kBoth };

// Exact option ids are tried first, then words in order of precedence. A refusal beats the rest,
// so "no, just look" cancels. "import it and index it" names analytics and knowledge and reads as
// both. "only save it" is analytics, because the saving words are tested before "only".
Reading read_usage(const std::string &answer) {
  if (answer == kUsageConversation) return Reading::kConversation;
  if (answer == kUsageAnalytics) return Reading::kAnalytics;
  if (answer == kUsageKnowledge) return Reading::kKnowledge;
  if (answer == kUsageBoth) return Reading::kBoth;
  if (answer == kCancel) return Reading::kCancel;
  std::vector<std::string> w = words_of(answer);
  if (has_any(w, {"cancel", "stop", "nothing", "no", "nope", "neither"})) return Reading::kCancel;
  bool knowledge = has_any(w, {"knowledge", "index", "document", "documents", "cite", "search"});
  bool analytics = has_any(w, {"analytics", "import", "queryable", "source", "dataset", "database"});
  if (has_any(w, {"both", "all"}) || (knowledge && analytics)) return Reading::kBoth;
  if (knowledge) return Reading::kKnowledge;
  if (analytics || has_any(w, {"save", "keep", "store", "workspace"})) return Reading::kAnalytics;
  if (has_any(w, {"only", "just", "look", "analyse", "analyze", "here", "temporary", "conversation", "once"}))
    return Reading::kConversation;
  return Reading::kUnclear;
}

Reading read_approval(const std::string &answer) {
  if (answer == kApprove) return Reading::kApprove;
  if (answer == kCancel) return Reading::kCancel;
  // words_of splits at the apostrophe, so "don't" arrives as "don" and "t"; hence "don" among the
  // refusals. An answer with words from neither list, such as "tomorrow", is unclear.
  std::vector<std::string> w = words_of(answer);
  // A refusal wins over a yes in the same answer ("no, don't go ahead").
  if (has_any(w, {"no", "nope", "cancel", "stop", "don", "dont", "deny", "decline", "never", "abort"}))
    return Reading::kCancel;
  if (has_any(w, {"yes", "yep", "ok", "okay", "sure", "approve", "approved", "proceed", "confirm", "go", "do"}))
    return Reading::kApprove;
  return Reading::kUnclear;
}

// The phase also serves as the entry in unresolved_questions, and evaluate later picks the answer
// function by it. Only an approval is marked pending; a usage question clears the approval_state
// left by an earlier one.
json open_state(json state, const char *phase, const std::string &message, const std::vector<std::string> &files) {
  state["phase"] = phase;
  state["unresolved_questions"] = json::array({phase});
  state["pending_message"] = message;
  state["pending_files"] = files;
  state["approval_state"] = std::string(phase) == "approval" ? "pending" : "";
  return state;
}

// Leaves pending_message and pending_files in place, so callers that want the files forgotten
// clear them afterwards.
json closed_state(json state, const char *approval) {
  state["phase"] = "idle";
  state["unresolved_questions"] = json::array();
  state["approval_state"] = approval;
  return state;
}

Evaluation ask(json state, json decision) { return {std::move(state), std::move(decision), nullptr}; }

// Refuses the pending message of either question and remembers it so that was_denied can report a
// repeat. An empty message is not recorded and a repeated one is listed once. Decision and
// execution request are both null, so there is nothing to send to the agent.
Evaluation deny(json state) {
  std::string request = normalised(text_of(state, "pending_message"));
  json denied = state.contains("denied_requests") && state["denied_requests"].is_array() ? state["denied_requests"]
                                                                                         : json::array();
  if (!request.empty() && std::find(denied.begin(), denied.end(), request) == denied.end()) denied.push_back(request);
  state = closed_state(std::move(state), "denied");
  state["denied_requests"] = denied;
  state["pending_files"] = json::array();
  return {std::move(state), nullptr, nullptr};
}

// Has to use the same normalised form as deny, or a repeat would not be found. The whole request
// must match: a refused "delete the report" does not cover "delete the report now".
bool was_denied(const json &state, const std::string &request) {
  auto it = state.find("denied_requests");
  if (it == state.end() || !it->is_array()) return false;
  std::string key = normalised(request);
  return std::find(it->begin(), it->end(), key) != it->end();
}

// --- the answers
// -------------------------------------------------------------------------------

Evaluation answer_usage(json state, const std::string &answer) {
  std::string message = text_of(state, "pending_message");
  // If the state lacks pending_files, the subscript adds a null member, which string_list reads as
  // no files.
  std::vector<std::string> files = string_list(state["pending_files"]);
  Reading reading = read_usage(answer);
  const char *usage = nullptr;
  std::vector<std::string> contexts;
  switch (reading) {
    case Reading::kCancel: return deny(std::move(state));
    case Reading::kUnclear: {
      std::vector<Attachment> again;
      for (const std::string &name : files) again.push_back({name, ""});
      json decision = usage_decision(again);
      decision["detail"] =
          "I didn't catch that. Choose one of the options, or say \"only here\", "
          "\"import\", \"knowledge\" or \"both\".";
      // The phase in the state is still "usage", so the next answer comes back to this function.
      return ask(std::move(state), decision);
    }
    case Reading::kConversation:
      usage = "conversation";
      contexts = {"conversation"};
      break;
    case Reading::kAnalytics:
      usage = "analytics";
      contexts = {"organisational"};
      break;
    case Reading::kKnowledge:
      usage = "knowledge";
      contexts = {"knowledge"};
      break;
    default:
      usage = "both";
      contexts = {"organisational", "knowledge"};
      break;
  }
  state = closed_state(std::move(state), "approved");
  state["selected_options"] = {{"usage", usage}};
  json request = execution(message.empty() ? kAnalyseOnly : message, files, contexts);
  return {std::move(state), nullptr, std::move(request)};
}

Evaluation answer_approval(json state, const std::string &answer) {
  std::string message = text_of(state, "pending_message");
  std::vector<std::string> files = string_list(state["pending_files"]);
  switch (read_approval(answer)) {
    case Reading::kCancel: return deny(std::move(state));
    case Reading::kApprove: {
      state = closed_state(std::move(state), "approved");
      std::vector<std::string> contexts;
      if (!files.empty()) contexts = {"organisational"};
      return {std::move(state), nullptr, execution(message, files, contexts)};
    }
    default: {
      // Words that are neither yes nor no amend the request; the amended one
      // needs approval too.
      std::string amended = message.empty() ? answer : message + " — " + answer;
      // With "delete the report" pending, the answer "the old one" gives "delete the report — the
      // old one". It replaces the pending message, so a later yes carries out the amended text and
      // a later refusal records it.
      state["pending_message"] = amended;
      return ask(std::move(state), approval_decision(amended, false));
    }
  }
}

}  // namespace

bool has_action_word(const std::string &text) {
  for (const std::string &w : words_of(text))
    if (std::find(kActionWords.begin(), kActionWords.end(), w) != kActionWords.end()) return true;
  return false;
}

// The order of the tests decides what wins: an answer comes before attachments, and attachments
// before an action word. An empty option counts as no answer.
Evaluation evaluate(const EvaluationInput &input) {
  // A state that is not an object becomes an empty one, which has no phase and so counts as
  // nothing asked.
  json state = input.state.is_object() ? input.state : json::object();
  std::string phase = text_of(state, "phase");

  if (input.option && !input.option->empty()) {
    if (phase == "usage") return answer_usage(std::move(state), *input.option);
    if (phase == "approval") return answer_approval(std::move(state), *input.option);
    // Nothing was asked: the answer is simply the next thing to do.
    state = closed_state(std::move(state), "");
    return {std::move(state), nullptr, execution(*input.option, {}, {})};
  }

  std::vector<std::string> names;
  for (const Attachment &a : input.attachments) names.push_back(a.name);
  // "import this" with a file opens the usage question although "import" is an action word; its
  // answer leads straight to an execution request, without an approval question on top.
  if (!input.attachments.empty()) {
    state = open_state(std::move(state), "usage", input.message, names);
    // A choice made for earlier files must not stand for the new ones.
    state.erase("selected_options");
    return ask(std::move(state), usage_decision(input.attachments));
  }
  if (input.mode == "agent" && has_action_word(input.message)) {
    // Looked up first, because open_state takes the state by move.
    bool denied_before = was_denied(state, input.message);
    state = open_state(std::move(state), "approval", input.message, {});
    return ask(std::move(state), approval_decision(input.message, denied_before));
  }
  // A new question while a decision was open replaces it; it goes to the agent
  // as typed.
  state = closed_state(std::move(state), "");
  state["pending_files"] = json::array();
  return {std::move(state), nullptr, execution(input.message, {}, {})};
}

// Sets execution_status alone, so a question that is open stays open. Starting from an empty
// state, the result has no phase, and evaluate treats that as nothing asked.
json with_execution_status(json state, const std::string &status) {
  if (!state.is_object()) state = json::object();
  state["execution_status"] = status;
  return state;
}

}  // namespace velmora::decisions
