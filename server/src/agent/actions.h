// The agent's answers beyond figures: questions answered from the knowledge documents (passages
// quoted, documents cited), the workspace's plan and usage, and inviting a team member by e-mail
// after the user approves. What the question asks for is read here too. Pure functions except
// where a db::Store is passed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/compose.h"
#include "agent/workspace.h"
#include "knowledge/answer.h"
#include "knowledge/knowledge_documents_repo.h"

namespace velmora::agent {

// kIntentSteps: the steps the question's intent calls for (greetings, files, profiles, overviews),
// answered from what they find; the others each have an answer of their own.
enum class Route { kIntentSteps, kAnalyst, kKnowledge, kReport, kPlan, kInvite };

// Which way the question goes. `previous_rich_response` lets "Yes, invite …" follow the approval card.
Route route_for(const std::string& message, const nlohmann::json& previous_rich_response);

// Passages cited in the answer.
// Composed from the passages that answer the question, with numbered citations.
ComposedAnswer knowledge_answer(const std::string& question, const std::vector<knowledge::SearchHit>& hits);
// The composed knowledge answer (a passage answer or a document summary) as the agent gives it.
ComposedAnswer knowledge_reply(const knowledge::KnowledgeAnswer& answer, const std::string& title);
ComposedAnswer plan_answer(const WorkspaceSnapshot& workspace);

// The e-mail address a message names, lower-cased; "" when none.
std::string email_in(const std::string& message);

enum class InviteStep { kAskAddress, kAskApproval, kApproved, kCancelled };
// Where the invitation stands: an address to ask for, an approval to ask, or the user's answer to
// the approval card of the previous answer.
InviteStep invite_step(const std::string& message, const nlohmann::json& previous_rich_response);
ComposedAnswer invite_question(const WorkspaceSnapshot& workspace, const std::string& email);

}  // namespace velmora::agent
