// Invitations the agent records when a workspace owner or admin approves inviting someone by
// e-mail. Each carries the hash of a one-time code; the invited person joins only by entering
// the code (accounts/invitations_repo), never by signing up with the address. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/store.h"

namespace velmora::agent {

struct Invitation {
  std::string email;
  std::string status;  // "pending", "accepted"
  bool live = false;   // pending, and its code still works
  int64_t created_at = 0;
};

// kAlreadyInvited: a pending invitation got the new code, and its old one stopped working.
enum class InviteOutcome { kInvited, kAlreadyInvited, kAlreadyMember };

// Records the invitation with its code's hash and expiry (again as pending when an earlier one
// expired or was used); a member of the workspace is not invited.
InviteOutcome invite_member(const db::Store& store, const std::string& organisation_id, const std::string& invited_by,
                            const std::string& email, const std::string& code_hash, int64_t expires_at);
std::vector<Invitation> invitations_of(const db::Store& store, const std::string& organisation_id);

}  // namespace velmora::agent
