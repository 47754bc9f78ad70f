/*
 * Stores reports as rows whose body is JSON text and turns them back into Report values and
 * response documents. save_report checks its input before it takes a connection, then fills gaps
 * from the body. Reads and deletes are filtered by user id. An absent workspace is empty text in a
 * Report and null in its document.
 */
#include "reports/reports_repo.h"

#include "util/crypto.h"
#include "util/json_text.h"
#include "util/time_util.h"

namespace velmora::reports {
namespace {

using nlohmann::json;

constexpr const char* kDefaultTitle = "Velmora report";

// A stored body is JSON text; anything that does not read back as JSON is Markdown as it was.
json read_body(const std::string& text) {
  // The `false` makes a parse error yield a discarded value instead of an exception.
  json parsed = json::parse(text, nullptr, false);
  // Valid JSON of another kind is also kept as text: a stored `42` parses as a number and comes
  // back as the string "42".
  return parsed.is_discarded() || !(parsed.is_object() || parsed.is_string()) ? json(text) : parsed;
}

Report read_report(db::Statement& st) {
  Report r;
  r.id = st.text(0);
  r.user_id = st.text(1);
  r.organisation_id = st.optional_text(2).value_or("");
  r.title = st.text(3);
  r.period = st.text(4);
  r.body = read_body(st.text(5));
  r.created_at = st.integer(6);
  return r;
}

}  // namespace

Result<Report> save_report(const db::Store& store, const NewReport& in) {
  if (in.user_id.empty()) return Error{"a report needs its user"};
  if (!in.body.is_object() && !in.body.is_string()) return Error{"a report body is a JSON object or Markdown text"};
  Report r;
  r.id = crypto::unique_id();
  r.user_id = in.user_id;
  r.organisation_id = in.organisation_id;
  // The caller's title wins, then the body's own, then kDefaultTitle. Only an object is searched,
  // since a Markdown string has no members.
  r.title = !in.title.empty() ? in.title : in.body.is_object() ? json_text(in.body, "title") : "";
  if (r.title.empty()) r.title = kDefaultTitle;
  // Unlike the title, the period has no default and may stay empty.
  r.period = !in.period.empty() ? in.period : in.body.is_object() ? json_text(in.body, "period") : "";
  r.body = in.body;
  r.created_at = store.now();

  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  db::Statement st(conn,
                   "INSERT INTO reports(id, user_id, organisation_id, title, period, report_json, created_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?)");
  // An unset optional stands for no workspace, to match the IS NULL test in list_reports.
  std::optional<std::string> organisation;
  if (!r.organisation_id.empty()) organisation = r.organisation_id;
  st.bind_all(r.id, r.user_id, organisation, r.title, r.period, r.body.dump(), r.created_at).run();
  tx.commit();
  return r;
}

std::vector<Report> list_reports(const db::Store& store, const std::string& user_id,
                                 const std::optional<std::string>& organisation_id, int64_t limit) {
  db::Connection conn = store.database.acquire();
  std::string sql =
      "SELECT id, user_id, organisation_id, title, period, report_json, created_at FROM reports WHERE user_id = ?";
  if (organisation_id) sql += " AND (organisation_id = ? OR organisation_id IS NULL)";
  // rowid settles ties between reports saved in the same millisecond. The LIMIT placeholder comes
  // last, so `limit` is bound last in both branches below.
  sql += " ORDER BY created_at DESC, rowid DESC LIMIT ?";
  db::Statement st(conn, sql);
  if (organisation_id)
    st.bind_all(user_id, *organisation_id, limit);
  else
    st.bind_all(user_id, limit);
  std::vector<Report> reports;
  while (st.step()) reports.push_back(read_report(st));
  return reports;
}

bool delete_report(const db::Store& store, const std::string& user_id, const std::string& id) {
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn);
  db::Statement st(conn, "DELETE FROM reports WHERE id = ? AND user_id = ?");
  st.bind_all(id, user_id).run();
  // Read right after the DELETE, so the count is that statement's; zero covers both an unknown id
  // and another user's report.
  bool deleted = conn.changes() > 0;
  tx.commit();
  return deleted;
}

// The id and the creation time each go out under two names with equal values.
json report_document(const Report& r) {
  std::string created = iso8601_z(r.created_at);
  json doc = {{"$id", r.id},           {"id", r.id},          {"title", r.title},      {"period", r.period},
              {"report_json", r.body}, {"userId", r.user_id}, {"created_at", created}, {"$createdAt", created}};
  doc["organisationId"] = r.organisation_id.empty() ? json(nullptr) : json(r.organisation_id);
  return doc;
}

}  // namespace velmora::reports
