#include "accounts/invitations_repo.h"

#include "util/crypto.h"

namespace velmora::repo {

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
        if (match.integer(3) <= now) {
          result.outcome = AcceptOutcome::kExpired;
          return;
        }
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
    {
      db::Statement name(conn,
                         "SELECT COALESCE(json_extract(data, '$.name'), '') FROM documents "
                         "WHERE collection = 'organisations' AND id = ?");
      name.bind_all(result.organisation_id);
      if (name.step()) result.organisation_name = name.text(0);
    }
    bool member = false;
    {
      db::Statement existing(conn,
                             "SELECT 1 FROM documents WHERE collection = 'user_organisations' "
                             "AND json_extract(data, '$.user_id') = ? AND json_extract(data, '$.organisation_id') = ?");
      existing.bind_all(user_id, result.organisation_id);
      member = existing.step();
    }
    if (!member) {
      db::Statement(conn,
                    "INSERT INTO documents(collection, id, data, created_by, created_at, updated_at) "
                    "SELECT 'user_organisations', ?, json_object('user_id', ?, 'organisation_id', ?, 'email', ?, "
                    "'organisation_name', ?, 'role', ?, "
                    "'subscription', COALESCE((SELECT p.plan FROM organisation_plans p WHERE p.organisation_id = ?), "
                    "'free'), 'account_status', 'active', "
                    "'created_at', strftime('%Y-%m-%dT%H:%M:%fZ', ? / 1000.0, 'unixepoch')), ?, ?, ?")
          .bind_all(crypto::unique_id(), user_id, result.organisation_id, email, result.organisation_name, result.role,
                    result.organisation_id, now, user_id, now, now)
          .run();
    }
    db::Statement(conn,
                  "UPDATE invitations SET status = 'accepted', accepted_at = ?, accepted_by = ?, code_hash = NULL "
                  "WHERE id = ?")
        .bind_all(now, user_id, invitation_id)
        .run();
    result.outcome = AcceptOutcome::kJoined;
  });
  return result;
}

}  // namespace velmora::repo
