/*
 * Records invitations to an organisation and lists them. Inviting looks up the address within the
 * organisation and then renews the row found or inserts a new one, so repeated invitations reuse a
 * row. Only the code's hash passes through here.
 */
#include "agent/team_repo.h"

#include "accounts/invitations.h"
#include "db/documents_repo.h"
#include "util/crypto.h"

namespace velmora::agent {

// The outcome starts as kInvited and is changed inside the write callback; an expired or accepted
// invitation is renewed and still reports kInvited.
InviteOutcome invite_member(const db::Store& store, const std::string& organisation_id, const std::string& invited_by,
                            const std::string& email, const std::string& code_hash, int64_t expires_at) {
  InviteOutcome outcome = InviteOutcome::kInvited;
  int64_t now = store.now();
  store.database.write([&](db::Connection& conn) {
    if (db::has_member_with_email(conn, organisation_id, email)) {
      outcome = InviteOutcome::kAlreadyMember;
      return;
    }
    db::Statement existing(conn, "SELECT status, expires_at FROM invitations WHERE organisation_id = ? AND email = ?");
    existing.bind_all(organisation_id, email);
    if (existing.step()) {
      // Must be read before the update overwrites the status and expiry. An expiry equal to now
      // counts as expired.
      if (existing.text(0) == "pending" && existing.integer(1) > now) outcome = InviteOutcome::kAlreadyInvited;
      // Resetting failed_attempts gives the new code its full number of tries.
      db::Statement renew(
          conn,
          "UPDATE invitations SET status = 'pending', invited_by = ?, created_at = ?, accepted_at = NULL, "
          "accepted_by = NULL, code_hash = ?, expires_at = ?, failed_attempts = 0 "
          "WHERE organisation_id = ? AND email = ?");
      renew.bind_all(invited_by, now, code_hash, expires_at, organisation_id, email).run();
      return;
    }
    db::Statement insert(
        conn,
        "INSERT INTO invitations(id, organisation_id, email, invited_by, created_at, code_hash, expires_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind_all(crypto::unique_id(), organisation_id, email, invited_by, now, code_hash, expires_at).run();
  });
  return outcome;
}

std::vector<Invitation> invitations_of(const db::Store& store, const std::string& organisation_id) {
  db::Connection conn = store.database.acquire();
  // Whether an invitation is live is worked out at reading time, so one that has expired can still
  // say "pending". The newest 50 are returned.
  db::Statement st(
      conn,
      "SELECT email, status, created_at, status = 'pending' AND code_hash IS NOT NULL AND expires_at > ? "
      "AND failed_attempts < ? FROM invitations WHERE organisation_id = ? ORDER BY created_at DESC LIMIT 50");
  st.bind_all(store.now(), accounts::kInvitationTries, organisation_id);
  std::vector<Invitation> out;
  while (st.step()) out.push_back({st.text(0), st.text(1), st.integer(3) != 0, st.integer(2)});
  return out;
}

}  // namespace velmora::agent
