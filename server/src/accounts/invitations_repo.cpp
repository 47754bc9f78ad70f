/*
 * Looks up a pending invitation by address and code hash, then either joins the user and closes it
 * or counts a wrong try. The steps share one write call, so the checks and the changes they lead
 * to belong to the same transaction. The outcome leaves through `result`, which the lambda fills
 * by reference.
 */
#include "accounts/invitations_repo.h"

#include "db/documents_repo.h"

#include "util/crypto.h"

namespace velmora::accounts {

AcceptResult accept_invitation(const db::Store& store, const std::string& user_id, const std::string& email,
                               const std::string& code_hash, int max_tries) {
  AcceptResult result;
  int64_t now = store.now();
  store.database.write([&](db::Connection& conn) {
    std::string invitation_id;
    {
      db::Statement match(conn,
                          "SELECT id, organisation_id, role, expires_at, failed_attempts FROM invitations "
                          "WHERE email = ? AND status = 'pending' AND code_hash = ?");
      match.bind_all(email, code_hash);
      if (match.step()) {
        // Expiry is tested before the lock, so an invitation that is both reports kExpired. One
        // whose expires_at equals now has expired, matching the `> ?` in the update below.
        if (match.integer(3) <= now) {
          result.outcome = AcceptOutcome::kExpired;
          return;
        }
        // With max_tries 5, the fifth wrong code brings the count to 5 and even the right code is
        // then refused.
        if (match.integer(4) >= max_tries) {
          result.outcome = AcceptOutcome::kLocked;
          return;
        }
        invitation_id = match.text(0);
        result.organisation_id = match.text(1);
        result.role = match.text(2);
      }
    }
    if (invitation_id.empty()) {
      // A wrong code counts against every invitation it might have been meant for.
      db::Statement(conn,
                    "UPDATE invitations SET failed_attempts = failed_attempts + 1 "
                    "WHERE email = ? AND status = 'pending' AND code_hash IS NOT NULL AND expires_at > ?")
          .bind_all(email, now)
          .run();
      result.outcome = AcceptOutcome::kWrongCode;
      return;
    }
    result.organisation_name = db::organisation_name(conn, result.organisation_id);
    if (!db::is_member(conn, user_id, result.organisation_id))
      db::add_membership(conn, crypto::unique_id(), user_id, result.organisation_id, email, result.organisation_name,
                         result.role, now);
    // Runs for existing members as well, so their code is used up too.
    db::Statement(conn,
                  "UPDATE invitations SET status = 'accepted', accepted_at = ?, accepted_by = ?, code_hash = NULL "
                  "WHERE id = ?")
        .bind_all(now, user_id, invitation_id)
        .run();
    result.outcome = AcceptOutcome::kJoined;
  });
  return result;
}

}  // namespace velmora::accounts
