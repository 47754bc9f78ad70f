// The SQL of accepting an invitation: the caller's pending invitations, the code compared by its
// hash, the membership written and the invitation closed in one transaction, wrong tries
// counted against every live invitation of the address. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "db/store.h"

namespace velmora::accounts {

enum class AcceptOutcome { kJoined, kWrongCode, kExpired, kLocked };

struct AcceptResult {
  AcceptOutcome outcome = AcceptOutcome::kWrongCode;
  std::string organisation_id;    // kJoined
  std::string organisation_name;  // kJoined
  std::string role;               // kJoined
};

// Accepts the pending invitation of `email` whose code hashes to `code_hash`, joining `user_id`
// to its workspace (a member already keeps their membership). `max_tries`: wrong codes after
// which an invitation no longer works.
AcceptResult accept_invitation(const db::Store& store, const std::string& user_id, const std::string& email,
                               const std::string& code_hash, int max_tries);

}  // namespace velmora::accounts
