/*
 * Keeps the figures behind plans and token use in two tables: a ledger with one row per
 * organisation and month, and a row of plan settings per organisation whose null columns mean that
 * the plan's own value applies. Recording adds to the ledger. Reading combines both tables with
 * the named plan into one record. Changing writes the given fields in one transaction and then
 * reads the record back the same way.
 */
#include "usage/usage_repo.h"

#include <cmath>

#include "config/config.h"

namespace velmora::usage {

void add_usage(const db::Store& store, const std::string& organisation_id, int64_t tokens) {
  if (tokens <= 0) return;
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  // The addition happens inside the database, so two calls for the same month cannot overwrite
  // each other: 100 stored and 50 more gives 150.
  db::Statement st(conn,
                   "INSERT INTO usage_ledger(organisation_id, month, tokens) VALUES (?, ?, ?) "
                   "ON CONFLICT(organisation_id, month) DO UPDATE SET tokens = tokens + excluded.tokens");
  st.bind_all(organisation_id, month_key(store.now()), tokens).run();
  tx.commit();
}

UsageRecord usage_for(const db::Store& store, const std::string& organisation_id) {
  db::Connection conn = store.database.acquire();
  UsageRecord r;
  r.organisation_id = organisation_id;
  std::optional<int64_t> limit_override;
  std::optional<bool> throttled_override;
  std::string plan_name;  // empty: the starting plan
  {
    db::Statement st(conn, "SELECT plan, token_limit, throttled FROM organisation_plans WHERE organisation_id = ?");
    st.bind_all(organisation_id);
    if (st.step()) {
      plan_name = st.text(0);
      // A stored 0 is an override that lifts the limit, so it has to be told apart from null.
      if (!st.is_null(1)) limit_override = st.integer(1);
      if (!st.is_null(2)) throttled_override = st.integer(2) != 0;
    }
  }
  {
    db::Statement st(conn, "SELECT tokens FROM usage_ledger WHERE organisation_id = ? AND month = ?");
    st.bind_all(organisation_id, month_key(store.now()));
    if (st.step()) r.tokens_used = st.integer(0);
  }
  Plan plan = plan_named(plan_name);
  r.plan = plan.name;
  r.agent_mode = plan.agent_mode;
  r.token_limit = limit_override.value_or(plan.token_limit);
  // Rounded to one decimal: 1 token of 3 gives round(333.33) / 10 = 33.3. Without a limit the
  // percentage stays 0 and nothing is divided by zero.
  if (r.token_limit > 0)
    r.percentage = std::round(static_cast<double>(r.tokens_used) * 1000.0 / static_cast<double>(r.token_limit)) / 10.0;
  // A stored false wins too and keeps an organisation unthrottled past its limit. Without an
  // override, reaching the limit exactly is enough.
  r.throttled = throttled_override.value_or(r.token_limit > 0 && r.tokens_used >= r.token_limit);
  return r;
}

UsageRecord set_usage(const db::Store& store, const std::string& organisation_id, const PlanChange& change) {
  {
    // The enclosing block ends this connection's life before usage_for acquires another, so one
    // call never holds two.
    db::Connection conn = store.database.acquire();
    db::Transaction tx(conn);
    // The updates below would match nothing for an organisation without a row, so an empty one is
    // made first; an existing row stays as it is.
    db::Statement ensure(
        conn, "INSERT OR IGNORE INTO organisation_plans(organisation_id, plan, updated_at) VALUES (?, '', ?)");
    ensure.bind_all(organisation_id, store.now()).run();
    if (change.plan) {
      db::Statement st(conn, "UPDATE organisation_plans SET plan = ?, updated_at = ? WHERE organisation_id = ?");
      st.bind_all(*change.plan, store.now(), organisation_id).run();
    }
    if (change.token_limit) {
      db::Statement st(conn, "UPDATE organisation_plans SET token_limit = ?, updated_at = ? WHERE organisation_id = ?");
      st.bind_all(*change.token_limit, store.now(), organisation_id).run();
    }
    if (change.throttled) {
      db::Statement st(conn, "UPDATE organisation_plans SET throttled = ?, updated_at = ? WHERE organisation_id = ?");
      st.bind_all(*change.throttled ? 1 : 0, store.now(), organisation_id).run();
    }
    if (change.tokens_used) {
      // Unlike add_usage, a conflict here replaces the month's total.
      db::Statement st(conn,
                       "INSERT INTO usage_ledger(organisation_id, month, tokens) VALUES (?, ?, ?) "
                       "ON CONFLICT(organisation_id, month) DO UPDATE SET tokens = excluded.tokens");
      st.bind_all(organisation_id, month_key(store.now()), *change.tokens_used).run();
    }
    tx.commit();
  }
  return usage_for(store, organisation_id);
}

}  // namespace velmora::usage
