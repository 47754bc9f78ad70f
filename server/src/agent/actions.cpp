/*
 * Reads what a message asks for from its words, and writes the answers that come from knowledge
 * passages, the plan snapshot or the invitation dialogue. route_for picks the way by word lists,
 * and the composers return a ComposedAnswer of markdown text, rich blocks and, for invitations, an
 * approval card. No state is kept here between messages. An open invitation lives in the previous
 * answer's rich response: invite_question puts the address into the card, and route_for and
 * invite_step read it back through approval_email when the next message comes.
 */
#include "agent/actions.h"

#include <cctype>
#include <regex>
#include <set>

#include "agent/text.h"

namespace velmora::agent {

namespace {

using nlohmann::json;

std::string bold(const std::string& text) { return "**" + text + "**"; }

bool has_word(const std::vector<std::string>& words, std::initializer_list<const char*> any) {
  for (const char* w : any) {
    if (std::find(words.begin(), words.end(), w) != words.end()) return true;
  }
  return false;
}

// Gives the address under approval, or "" unless the previous answer carried an approval card;
// callers take "" as nothing pending. The object checks come first because value() throws on json
// that is not an object.
std::string approval_email(const json& previous_rich_response) {
  if (!previous_rich_response.is_object()) return "";
  const json& interaction = previous_rich_response.value("interaction", json());
  if (!interaction.is_object() || interaction.value("kind", "") != "approval") return "";
  return interaction.value("invite", "");
}

// An empty name reads as the free plan; otherwise only the first letter changes, so "pro" gives
// "Pro". The cast to unsigned char is needed because toupper is undefined for negative char
// values.
std::string plan_label(std::string plan) {
  if (plan.empty()) return "Free";
  plan[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(plan[0])));
  return plan;
}

}  // namespace

std::string email_in(const std::string& message) {
  static const std::regex kEmail(R"(([A-Za-z0-9._%+\-]+)@([A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)+))");
  std::smatch match;
  if (!std::regex_search(message, match, kEmail)) return "";
  return to_lower(match.str(0));
}

Route route_for(const std::string& message, const json& previous_rich_response) {
  std::vector<std::string> words = words_of(message);
  // An open approval is looked at first, so that a reply such as "no" or "cancel", which holds no
  // invitation word, still reaches invite_step.
  if (!approval_email(previous_rich_response).empty() &&
      (has_word(words, {"yes", "no", "invite", "cancel", "don't"}))) {
    return Route::kInvite;
  }
  if (has_word(words, {"invite", "invitation", "invitations"}) ||
      (has_phrase(words, "team member") && has_word(words, {"add", "new"}))) {
    return Route::kInvite;
  }
  // The first matching test wins, so their order matters: "create a report on our plan" is a plan
  // question because this test stands before the report one.
  if (has_word(words, {"billing", "subscription", "invoice"}) || has_phrase(words, "our plan") ||
      has_phrase(words, "my plan") || has_phrase(words, "current plan") || has_phrase(words, "ai credits") ||
      has_phrase(words, "token usage") || has_phrase(words, "usage limit")) {
    return Route::kPlan;
  }
  // The noun alone is not enough: "show the report" has no making word and goes on to the later
  // tests.
  if (has_word(words, {"report", "briefing"}) &&
      has_word(words, {"create", "make", "generate", "write", "build", "prepare", "produce", "draft", "give", "new"})) {
    return Route::kReport;
  }
  if (has_word(words,
               {"policy", "policies", "handbook", "guideline", "guidelines", "procedure", "procedures", "definition",
                "define", "contract", "contracts", "document", "documents", "knowledge", "terms", "rule", "rules"}) ||
      has_phrase(words, "what does") || has_phrase(words, "according to")) {
    return Route::kKnowledge;
  }
  return Route::kAnalyst;
}

ComposedAnswer knowledge_reply(const knowledge::KnowledgeAnswer& answer, const std::string& title) {
  ComposedAnswer out;
  out.text = answer.markdown;
  json sources = json::array();
  json components = json::array();
  for (std::size_t i = 0; i < answer.citations.size(); ++i) {
    const knowledge::Citation& c = answer.citations[i];
    sources.push_back({{"name", c.name}, {"passage", c.quote}});
    std::string quote = c.quote;
    if (utf8_length(quote) > 400) quote = quote.substr(0, 400) + "\xE2\x80\xA6";
    // Headings count from 1 in citation order, so citation 0 is headed "[1]"; reordering the
    // blocks would part them from the numbers in the text.
    components.push_back(
        {{"type", "text"}, {"title", "[" + std::to_string(i + 1) + "] " + c.name}, {"content", quote}});
  }
  out.sources = sources;
  if (!components.empty()) out.rich_response = {{"title", title}, {"components", components}};
  return out;
}

ComposedAnswer knowledge_answer(const std::string& question, const std::vector<knowledge::SearchHit>& hits) {
  return knowledge_reply(knowledge::answer_from_passages(question, hits), "From your knowledge");
}

ComposedAnswer plan_answer(const WorkspaceSnapshot& workspace) {
  ComposedAnswer out;
  const json& plan = workspace.plan;
  // Leaving here also keeps the value() calls below from throwing on a plan that is no object.
  if (!plan.is_object()) {
    out.text = "I can't read the plan of this workspace right now.";
    return out;
  }
  std::string name = plan_label(plan.value("plan", ""));
  int64_t used = plan.value("tokensUsed", int64_t{0});
  int64_t limit = plan.value("tokenLimit", int64_t{0});
  bool agent_mode = plan.value("agentMode", true);
  bool throttled = plan.value("throttled", false);
  std::string workspace_name = workspace.organisation_name.empty() ? "Your workspace" : workspace.organisation_name;
  std::string text = bold(name) + " plan \xE2\x80\x94 " + workspace_name + ".\n\n";
  // The test keeps a zero limit out of the division. With 50 used of 200 the share is "25%"; a
  // limit of zero or less is worded as no monthly limit.
  if (limit > 0) {
    double pct = static_cast<double>(used) * 100.0 / static_cast<double>(limit);
    char share[16];
    std::snprintf(share, sizeof share, "%.0f%%", pct);
    text +=
        "AI usage this month: " + bold(format_count(used)) + " of " + format_count(limit) + " tokens (" + share + ").";
  } else {
    text += "AI usage this month: " + bold(format_count(used)) + " tokens; the plan sets no monthly limit.";
  }
  text += throttled ? " The workspace has used all of its AI credits for this month, so new answers wait until the "
                      "next month or an upgrade."
                    : " Answers are available.";
  text += agent_mode ? "\n\nAgent mode is included." : "\n\nAgent mode is not part of this plan; Chat mode is.";
  text += "\n\nBilling, invoices and plan changes are handled in the portal under Account.";
  out.text = text;
  json components = json::array();
  components.push_back({{"type", "metric"}, {"title", "Plan"}, {"value", name}});
  components.push_back({{"type", "metric"},
                        {"title", "Tokens used this month"},
                        {"value", format_count(used)},
                        {"description", limit > 0 ? "of " + format_count(limit) : "no monthly limit"}});
  components.push_back(
      {{"type", "metric"}, {"title", "Agent mode"}, {"value", agent_mode ? "Included" : "Not included"}});
  out.rich_response = {{"title", "Plan and usage"}, {"components", components}};
  return out;
}

InviteStep invite_step(const std::string& message, const json& previous_rich_response) {
  std::string pending = approval_email(previous_rich_response);
  std::vector<std::string> words = words_of(message);
  if (!pending.empty()) {
    // Refusal is tested before approval, so a reply with both "no" and "yes" cancels.
    if (has_word(words, {"no", "cancel", "don't", "dont"})) return InviteStep::kCancelled;
    // Approval needs a yes word and the very address on the card. A bare "yes" falls through to
    // kAskAddress, and "yes" with another address asks for approval of that one.
    if (has_word(words, {"yes", "approve", "confirm"}) && email_in(message) == pending) return InviteStep::kApproved;
  }
  return email_in(message).empty() ? InviteStep::kAskAddress : InviteStep::kAskApproval;
}

ComposedAnswer invite_question(const WorkspaceSnapshot& workspace, const std::string& email) {
  ComposedAnswer out;
  std::string where = workspace.organisation_name.empty() ? "your workspace" : workspace.organisation_name;
  if (email.empty()) {
    out.text = "Who should I invite to " + bold(where) +
               "? Reply with their e-mail address, for example: Invite alex@example.com.";
    return out;
  }
  // The option repeats the address because invite_step approves only a reply that names it.
  std::string yes = "Yes, invite " + email;
  out.text = "I'll invite " + bold(email) + " to " + bold(where) +
             " as a member. They get a one-time code for this address and join the workspace when they "
             "enter it within 14 days. Shall I send the invitation?";
  out.interaction = {{"kind", "approval"},
                     {"question", "Invite " + email + " to " + where + "?"},
                     {"options", {yes, "No, don't invite anyone"}},
                     {"invite", email}};
  return out;
}

}  // namespace velmora::agent
