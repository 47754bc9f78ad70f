/*
 * Writes the rows that make up a new account and counts the users. Creation runs on one
 * connection: the user goes in first, because the workspace and membership documents are written
 * under the id it returns. All rows share one reading of the clock.
 */
#include "accounts/accounts_repo.h"

#include "auth/users_repo.h"
#include "db/documents_repo.h"
#include "util/crypto.h"
#include "util/time_util.h"

namespace velmora::accounts {

std::optional<NewAccount> create_account(const db::Store& store, const AccountRequest& r) {
  int64_t now = store.now();
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  auto user = auth::insert_user(conn, now, r.email, r.name, r.password_hash);
  // A taken e-mail ends here, before any workspace row is written.
  if (!user) return std::nullopt;
  NewAccount out{user->id, std::nullopt};
  if (r.workspace_name) {
    // Made up front because the workspace document, the membership and the plan row must all name
    // the same id.
    std::string org = crypto::unique_id();
    std::string created = iso8601_z(now);
    db::insert_document(conn, now, db::kOrganisations, org,
                        {{"name", *r.workspace_name},
                         {"email", r.email},
                         {"plan", r.plan.empty() ? std::string("free") : r.plan},
                         {"status", "active"},
                         {"created_at", created}},
                        user->id);
    db::insert_document(conn, now, db::kUserOrganisations, crypto::unique_id(),
                        {{"user_id", user->id},
                         {"organisation_id", org},
                         {"email", r.email},
                         {"organisation_name", *r.workspace_name},
                         {"role", r.role},
                         {"subscription", r.plan.empty() ? std::string("free") : r.plan},
                         {"account_status", "active"},
                         {"created_at", created}},
                        user->id);
    // An empty plan is stored as it is here, while the two documents above say "free".
    db::Statement plan(conn, "INSERT INTO organisation_plans(organisation_id, plan, updated_at) VALUES (?, ?, ?)");
    plan.bind_all(org, r.plan, now).run();
    out.organisation_id = org;
  }
  tx.commit();
  return out;
}

int64_t count_users(const db::Store& store) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, "SELECT COUNT(*) FROM users");
  // COUNT gives one row even for an empty table, so there is always a value to read.
  st.step();
  return st.integer(0);
}

}  // namespace velmora::accounts
