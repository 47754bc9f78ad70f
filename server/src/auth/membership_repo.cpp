/*
 * Answers membership questions with SQL over the JSON of the user_organisations documents.
 * member_role picks one role out of possibly several memberships, and is_member only asks whether
 * it found one, so the two agree on who belongs. The queries each run on a connection taken from
 * the store for that call.
 */
#include "auth/membership_repo.h"

namespace velmora::repo {

std::optional<std::string> member_role(const db::Store& store, const std::string& user_id,
                                       const std::string& organisation_id) {
  // An empty id is refused before the query, since it would otherwise match a document that stores
  // an empty string in that field.
  if (user_id.empty() || organisation_id.empty()) return std::nullopt;
  db::Connection conn = store.database.acquire();
  // A user with the roles "member" (2) and "owner" (0) gets "owner". A missing role reads as ''
  // and ranks 3, so the result is then an empty string, which still counts as a membership.
  db::Statement st(conn,
                   "SELECT COALESCE(json_extract(data, '$.role'), '') FROM documents "
                   "WHERE collection = 'user_organisations' AND json_extract(data, '$.user_id') = ? "
                   "AND json_extract(data, '$.organisation_id') = ? "
                   "ORDER BY CASE COALESCE(json_extract(data, '$.role'), '') WHEN 'owner' THEN 0 WHEN 'admin' THEN 1 "
                   "WHEN 'member' THEN 2 ELSE 3 END, created_at LIMIT 1");
  st.bind_all(user_id, organisation_id);
  if (!st.step()) return std::nullopt;
  return st.text(0);
}

bool is_member(const db::Store& store, const std::string& user_id, const std::string& organisation_id) {
  return member_role(store, user_id, organisation_id).has_value();
}

std::vector<std::string> organisations_of(const db::Store& store, const std::string& user_id) {
  db::Connection conn = store.database.acquire();
  // Memberships without a workspace id are left out, and the id settles equal creation times so
  // that the first entry stays the same between calls.
  db::Statement st(conn,
                   "SELECT json_extract(data, '$.organisation_id') FROM documents "
                   "WHERE collection = 'user_organisations' AND json_extract(data, '$.user_id') = ? "
                   "AND COALESCE(json_extract(data, '$.organisation_id'), '') <> '' ORDER BY created_at, id");
  st.bind_all(user_id);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

bool has_members(const db::Store& store, const std::string& organisation_id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "SELECT 1 FROM documents WHERE collection = 'user_organisations' "
                   "AND json_extract(data, '$.organisation_id') = ? LIMIT 1");
  st.bind_all(organisation_id);
  return st.step();
}

}  // namespace velmora::repo
