#include "agent/team_repo.h"

#include "db/documents_repo.h"
#include "util/crypto.h"

namespace velmora::agent {

InviteOutcome invite_member(const db::Store& store, const std::string& organisation_id, const std::string& invited_by,
                            const std::string& email) {
  InviteOutcome outcome = InviteOutcome::kInvited;
  int64_t now = store.now();
  store.database.write([&](db::Connection& conn) {
    if (db::has_member_with_email(conn, organisation_id, email)) {
      outcome = InviteOutcome::kAlreadyMember;
      return;
    }
    db::Statement existing(conn, "SELECT status, created_at FROM invitations WHERE organisation_id = ? AND email = ?");
    existing.bind_all(organisation_id, email);
    if (existing.step()) {
      bool live = existing.text(0) == "pending" && existing.integer(1) >= now - 14LL * 86400000;
      if (live) {
        outcome = InviteOutcome::kAlreadyInvited;
        return;
      }
      db::Statement renew(
          conn,
          "UPDATE invitations SET status = 'pending', invited_by = ?, created_at = ?, accepted_at = NULL, "
          "accepted_by = NULL WHERE organisation_id = ? AND email = ?");
      renew.bind_all(invited_by, now, organisation_id, email).run();
      return;
    }
    db::Statement insert(
        conn, "INSERT INTO invitations(id, organisation_id, email, invited_by, created_at) VALUES (?, ?, ?, ?, ?)");
    insert.bind_all(crypto::unique_id(), organisation_id, email, invited_by, now).run();
  });
  return outcome;
}

std::vector<Invitation> invitations_of(const db::Store& store, const std::string& organisation_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(
      conn,
      "SELECT email, status, created_at FROM invitations WHERE organisation_id = ? ORDER BY created_at DESC LIMIT 50");
  st.bind_all(organisation_id);
  std::vector<Invitation> out;
  while (st.step()) out.push_back({st.text(0), st.text(1), st.integer(2)});
  return out;
}

}  // namespace velmora::agent
