// Invitations proven by the mailbox. An owner or admin's invitation carries a one-time code that
// goes to the invited address by e-mail (or, on a server without e-mail, to the inviter, who
// passes it on); the invited person joins only by entering it while signed in with that
// address. Codes are kept as hashes, expire after 14 days, work once and lock after five wrong
// tries. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"
#include "velmora/result.h"

namespace velmora::accounts {

inline constexpr int64_t kInvitationLifetimeMs = 14LL * 86'400'000;
// Wrong codes an invitation takes before it stops working (the inviter then sends a new one).
inline constexpr int kInvitationTries = 5;

// Twelve letters and digits in groups of four ("K7QX-M2PD-9HWT"), without look-alikes (0/O, 1/I/L).
std::string new_invitation_code();
// The hash an invitation keeps: of the code as typed, less blanks and dashes, in capitals.
std::string invitation_code_hash(const std::string& typed);

struct InvitationLetter {
  std::string email;           // the invited address
  std::string workspace_name;  // may be empty
  std::string inviter_name;    // may be empty
  std::string code;
};
// Sends the code to the invited address; fails when the server has no e-mail or the send fails.
Status mail_invitation(const NotificationConfig& cfg, const InvitationLetter& letter, int64_t now_ms);

}  // namespace velmora::accounts
