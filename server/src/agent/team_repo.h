// Invitations the agent records when a workspace owner or admin approves inviting someone by
// e-mail. A database trigger turns a pending invitation into a membership when an account with
// that address is created within 14 days, so the invitation needs nothing more from us.
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/store.h"

namespace velmora::agent {

struct Invitation {
  std::string email;
  std::string status;  // "pending", "accepted"
  int64_t created_at = 0;
};

enum class InviteOutcome { kInvited, kAlreadyInvited, kAlreadyMember };

// Records the invitation (again as pending when an earlier one expired or was used).
InviteOutcome invite_member(const db::Store& store, const std::string& organisation_id, const std::string& invited_by,
                            const std::string& email);
std::vector<Invitation> invitations_of(const db::Store& store, const std::string& organisation_id);

}  // namespace velmora::agent
