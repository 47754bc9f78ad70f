/*
 * Keeps JSON documents of several collections in one table and queries their fields with
 * json_extract. Functions that take a Store acquire a pooled connection of their own; those that
 * take a Connection run on the caller's, so they can be part of a transaction it already holds. A
 * listing is first built as SQL text with its parameters alongside, then counted, paged or
 * explained from that one description. Memberships are documents too, linking a user to an
 * organisation, and both the listing's read rules and the member queries rest on them. Imported
 * rows live in the integration data collection, told apart by organisation, integration and
 * endpoint.
 */
#include "db/documents_repo.h"

#include "db/json_column.h"
#include "util/json_text.h"
#include "util/time_util.h"

namespace velmora::db {
namespace {

// Takes one parameter, the user's id. The alias m keeps the inner table's columns apart from those
// of the documents row being tested outside.
constexpr const char* kMembershipOrgs =
    "(SELECT json_extract(m.data, '$.organisation_id') FROM documents m "
    "WHERE m.collection = 'user_organisations' AND json_extract(m.data, '$.user_id') = ?)";

// The attribute status becomes $."status". Nothing inside the quotes is escaped, so the name must
// not hold a double quote; names that pass valid_attribute never do.
std::string json_path(const std::string& attribute) { return "$.\"" + attribute + "\""; }

// The SQL expression an attribute stands for, and whether it needs its JSON path bound.
struct Column {
  std::string sql;
  // When true, sql holds a question mark of its own, and the path must be bound there ahead of a
  // value compared with it.
  bool bound_path;
};

// Fields with an expression index (see the migrations) are written out as the indexed
// expression, a constant of this file, so the planner can use the index; every other field's
// path is bound.
// `data` names the column, qualified where a subquery could take it for its own.
Column column_for(const std::string& attribute, const std::string& data = "data") {
  if (attribute == "$id") return {"id", false};
  if (attribute == "$createdAt") return {"created_at", false};
  if (attribute == "$updatedAt") return {"updated_at", false};
  if (attribute == "organisation_id") return {"json_extract(" + data + ", '$.organisation_id')", false};
  if (attribute == "user_id") return {"json_extract(" + data + ", '$.user_id')", false};
  if (attribute == "userId") return {"json_extract(" + data + ", '$.userId')", false};
  return {"json_extract(" + data + ", ?)", true};
}

// Parameters collected while the SQL text is built, bound in the same order afterwards.
using Param = json;

// The type bound matters: SQLite does not convert between a json_extract result and a bound value,
// so the number 5 does not equal the text '5'. Booleans go in as 1 or 0 because that is what
// json_extract returns for true and false, and arrays and objects as JSON text for the same
// reason.
void bind_param(db::Statement& st, int index, const Param& p) {
  if (p.is_string())
    st.bind(index, p.get<std::string>());
  else if (p.is_boolean())
    st.bind(index, static_cast<int64_t>(p.get<bool>() ? 1 : 0));
  else if (p.is_number_integer() || p.is_number_unsigned())
    st.bind(index, p.get<int64_t>());
  else if (p.is_number_float())
    st.bind(index, p.get<double>());
  else if (p.is_null())
    st.bind(index, nullptr);
  else
    st.bind(index, p.dump());
}

Document read_document(db::Statement& st) {
  Document d;
  d.collection = st.text(0);
  d.id = st.text(1);
  d.data = parse_stored(st.text(2), json::object());
  d.created_by = st.text(3);
  d.created_at = st.integer(4);
  d.updated_at = st.integer(5);
  return d;
}

// Who may do what, in the backend's permission notation; informative only, the rules are
// enforced by the routes.
json permissions_of(const Document& d) {
  // The braces make a JSON array even around one entry, so each branch returns the same shape as
  // the empty array at the end. An organisation's team is its own id; an imported row's team is
  // the organisation named in its data.
  if (d.collection == kUserOrganisations) return {"read(\"user:" + json_text(d.data, "user_id") + "\")"};
  if (d.collection == kLlmUserSettings) return {"read(\"user:" + json_text(d.data, "userId") + "\")"};
  if (d.collection == kOrganisations)
    return {"read(\"team:" + d.id + "\")", "update(\"team:" + d.id + "/owner\")",
            "update(\"team:" + d.id + "/admin\")"};
  if (d.collection == kIntegrationData) {
    std::string org = json_text(d.data, "organisation_id");
    return {"read(\"team:" + org + "\")", "create(\"team:" + org + "\")"};
  }
  return json::array();
}

// read_document picks these by position, 0 to 5, so a change of order or number here needs the
// same change there.
constexpr const char* kDocumentColumns = "collection, id, data, COALESCE(created_by, ''), created_at, updated_at";

}  // namespace

bool valid_attribute(const std::string& attribute) {
  // Accepted by name first, since the dollar sign would fail the character test below. column_for
  // maps these three to real table columns.
  if (attribute == "$id" || attribute == "$createdAt" || attribute == "$updatedAt") return true;
  if (attribute.empty() || attribute.size() > 64) return false;
  // The cast is needed because isalnum is undefined for a negative char, which bytes above 127
  // become where char is signed.
  for (char c : attribute)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

namespace {

// The SQL of a listing, with its parameters in binding order.
struct ListingSql {
  std::string where;
  std::vector<Param> params;
  std::string order;
  // Held apart from params because the count uses the WHERE part alone and has no place for the
  // paths of the ORDER BY.
  std::vector<Param> order_params;
};

// Keeps one rule throughout: parameters are pushed in the order their question marks appear in the
// text. Equality on status with the value open gives WHERE collection = ? AND (json_extract(data,
// ?) = ?), with the collection, $."status" and open as parameters. Values and bound paths never
// enter the text, so listings of the same shape share one cached statement.
ListingSql listing_sql(const std::string& collection, const ListQuery& query, const ReadRule& rule) {
  ListingSql sql{" WHERE collection = ?", {collection}, "", {}};
  // Calling this may push a path as a side effect, so it has to run before the value compared with
  // the field is pushed.
  auto field = [&sql](const std::string& attribute, const std::string& data = "data") {
    Column col = column_for(attribute, data);
    if (col.bound_path) sql.params.push_back(json_path(attribute));
    return col.sql;
  };
  switch (rule.scope) {
    case ReadScope::kAll: break;
    case ReadScope::kFieldIsUser:
      sql.where += " AND " + field(rule.field) + " = ?";
      sql.params.push_back(rule.user_id);
      break;
    case ReadScope::kIdIsMemberOrganisation:
      sql.where += std::string(" AND id IN ") + kMembershipOrgs;
      sql.params.push_back(rule.user_id);
      break;
    case ReadScope::kFieldIsMemberOrganisation:
      // A correlated EXISTS rather than IN (memberships): with IN the planner sorts the page
      // instead of reading the workspace's index in order.
      sql.where +=
          " AND EXISTS (SELECT 1 FROM documents m WHERE m.collection = 'user_organisations' "
          "AND json_extract(m.data, '$.user_id') = ? AND json_extract(m.data, '$.organisation_id') = ";
      // Pushed before field is called, because the user's question mark stands to the left of the
      // one a bound path would add.
      sql.params.push_back(rule.user_id);
      // Qualified, since a bare data inside the subquery would mean the membership's own column
      // and compare the membership with itself.
      sql.where += field(rule.field, "documents.data") + ")";
      break;
  }
  for (const Equal& eq : query.equal) {
    // A field that may equal none of zero values matches nothing. Skipping the condition would
    // instead return every row the other conditions allow.
    if (eq.values.empty()) {
      sql.where += " AND 0";
      continue;
    }
    // AND binds tighter than OR, so without the parentheses a second alternative would match rows
    // outside the collection and the read rule.
    sql.where += " AND (";
    for (size_t i = 0; i < eq.values.size(); ++i) {
      if (i) sql.where += " OR ";
      // Each alternative repeats the expression and so needs its path again: status with the
      // values a and b pushes path, a, path, b.
      sql.where += field(eq.attribute) + " = ?";
      sql.params.push_back(eq.values[i]);
    }
    sql.where += ")";
  }
  for (const Order& o : query.order) {
    Column col = column_for(o.attribute);
    sql.order += sql.order.empty() ? " ORDER BY " : ", ";
    sql.order += col.sql + (o.descending ? " DESC" : " ASC");
    if (col.bound_path) sql.order_params.push_back(json_path(o.attribute));
  }
  // The id comes last to settle ties. Rows with equal sort keys would otherwise have no fixed
  // order and could show up on two pages or on none.
  sql.order += sql.order.empty() ? " ORDER BY created_at ASC, id ASC" : ", id ASC";
  return sql;
}

std::string page_sql(const ListingSql& sql) {
  return std::string("SELECT ") + kDocumentColumns + " FROM documents" + sql.where + sql.order + " LIMIT ? OFFSET ?";
}

// Follows the text of page_sql from left to right. With three WHERE parameters and one ORDER BY
// path, the limit is number 5 and the offset number 6.
void bind_page(db::Statement& page, const ListingSql& sql, const ListQuery& query) {
  int index = 0;
  for (const Param& p : sql.params) bind_param(page, ++index, p);
  for (const Param& p : sql.order_params) bind_param(page, ++index, p);
  page.bind(++index, query.limit);
  page.bind(++index, query.offset);
}

}  // namespace

DocumentList list_documents(const db::Store& store, const std::string& collection, const ListQuery& query,
                            const ReadRule& rule) {
  ListingSql sql = listing_sql(collection, query, rule);
  db::Connection conn = store.database.acquire();
  db::Transaction tx(conn, db::Transaction::Mode::kDeferred);  // count and page from one snapshot
  DocumentList out;
  {
    // Leaves out limit and offset, so total is the number of rows the caller may read: 37 matches
    // with a limit of 10 give ten documents and a total of 37.
    db::Statement count(conn, "SELECT COUNT(*) FROM documents" + sql.where);
    for (size_t i = 0; i < sql.params.size(); ++i) bind_param(count, static_cast<int>(i + 1), sql.params[i]);
    count.step();
    out.total = count.integer(0);
  }
  db::Statement page(conn, page_sql(sql));
  bind_page(page, sql, query);
  while (page.step()) out.documents.push_back(read_document(page));
  tx.commit();
  return out;
}

std::string explain_list_documents(const db::Store& store, const std::string& collection, const ListQuery& query,
                                   const ReadRule& rule) {
  ListingSql sql = listing_sql(collection, query, rule);
  db::Connection conn = store.database.acquire();
  // Explains the same text and parameters as the page of list_documents, so the plan shown is the
  // one for that query. The rows are not read; column 3 of the plan's output holds its readable
  // description.
  db::Statement plan(conn, "EXPLAIN QUERY PLAN " + page_sql(sql));
  bind_page(plan, sql, query);
  std::string out;
  while (plan.step()) out += plan.text(3) + "\n";
  return out;
}

std::optional<Document> get_document(const db::Store& store, const std::string& collection, const std::string& id) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn, std::string("SELECT ") + kDocumentColumns + " FROM documents WHERE collection = ? AND id = ?");
  st.bind_all(collection, id);
  if (!st.step()) return std::nullopt;
  return read_document(st);
}

std::optional<Document> insert_document(db::Connection& conn, int64_t now, const std::string& collection,
                                        const std::string& id, const json& data, const std::string& created_by) {
  db::Statement st(conn,
                   "INSERT INTO documents(collection, id, data, created_by, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(collection, id) DO NOTHING");
  // The same moment is bound twice, so a new document starts with equal creation and update times.
  st.bind_all(collection, id, data.dump(), created_by, now, now).run();
  // A taken id makes the insert do nothing and change no row. The stored document stays as it was
  // and the caller gets an empty result instead of an error.
  if (conn.changes() == 0) return std::nullopt;
  return Document{collection, id, data, created_by, now, now};
}

std::optional<Document> create_document(const db::Store& store, const std::string& collection, const std::string& id,
                                        const json& data, const std::string& created_by) {
  db::Connection conn = store.database.acquire();
  // Opens an immediate transaction, which waits on the in-process write mutex. Code already inside
  // a write transaction must use insert_document on its own connection, or it would wait for
  // itself.
  db::Transaction tx(conn);
  auto d = insert_document(conn, store.now(), collection, id, data, created_by);
  tx.commit();
  return d;
}

std::optional<Document> update_document(const db::Store& store, const std::string& collection, const std::string& id,
                                        const json& changes) {
  db::Connection conn = store.database.acquire();
  // The write lock is taken before the read, so no other writer can change the document between
  // reading it and storing the merged result.
  db::Transaction tx(conn);
  db::Statement get(conn,
                    std::string("SELECT ") + kDocumentColumns + " FROM documents WHERE collection = ? AND id = ?");
  get.bind_all(collection, id);
  // Leaving here rolls the transaction back, with nothing written yet.
  if (!get.step()) return std::nullopt;
  Document d = read_document(get);
  // Merges the top level only. Stored {"a":{"x":1}} with the change {"a":{"y":2}} becomes
  // {"a":{"y":2}}, and a null in the changes is stored as null instead of removing the key.
  for (auto it = changes.begin(); it != changes.end(); ++it) d.data[it.key()] = it.value();
  d.updated_at = store.now();
  db::Statement put(conn, "UPDATE documents SET data = ?, updated_at = ? WHERE collection = ? AND id = ?");
  put.bind_all(d.data.dump(), d.updated_at, collection, id).run();
  tx.commit();
  return d;
}

json document_json(const Document& d, const std::string& database_id) {
  json j = d.data.is_object() ? d.data : json::object();
  // Set after the stored fields are copied, so a field of the same name inside the data cannot
  // replace the real id, times or permissions.
  j["$id"] = d.id;
  j["$collectionId"] = d.collection;
  j["$databaseId"] = database_id;
  j["$createdAt"] = iso8601(d.created_at);
  j["$updatedAt"] = iso8601(d.updated_at);
  j["$permissions"] = permissions_of(d);
  return j;
}

// Swaps the whole data where update_document merges into it. The result is false when no such
// document exists; storing identical data still counts as a change and gives true.
bool replace_document_data(db::Connection& conn, int64_t now, const std::string& collection, const std::string& id,
                           const json& data) {
  db::Statement update(conn, "UPDATE documents SET data = ?, updated_at = ? WHERE collection = ? AND id = ?");
  update.bind_all(data.dump(), now, collection, id).run();
  return conn.changes() > 0;
}

// ---- workspace memberships ----

std::optional<std::string> member_role(const db::Store& store, const std::string& user_id,
                                       const std::string& organisation_id) {
  if (user_id.empty() || organisation_id.empty()) return std::nullopt;
  db::Connection conn = store.database.acquire();
  // Where a user has several membership documents in one organisation, the strongest role wins and
  // the oldest breaks a tie: member and admin together give admin. A membership without a role
  // gives an empty string, which is not the same as no membership.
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
  // Tests for the presence of a role, not its text, so a membership whose role is empty still
  // counts.
  return member_role(store, user_id, organisation_id).has_value();
}

std::vector<std::string> organisations_of(const db::Store& store, const std::string& user_id) {
  db::Connection conn = store.database.acquire();
  // Oldest membership first, leaving out those with a missing or empty organisation. Without a
  // DISTINCT, an organisation is listed once per membership document.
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

bool has_member_with_email(db::Connection& conn, const std::string& organisation_id, const std::string& email) {
  // Compares the address in the users table, not the email copied into the membership document
  // when it was added.
  db::Statement member(conn,
                       "SELECT 1 FROM documents m JOIN users u ON u.id = json_extract(m.data, '$.user_id') "
                       "WHERE m.collection = 'user_organisations' AND json_extract(m.data, '$.organisation_id') = ? "
                       "AND u.email = ? LIMIT 1");
  member.bind_all(organisation_id, email);
  return member.step();
}

// Runs on the caller's connection and therefore also sees memberships added earlier in its open
// transaction. The overload taking a Store reads through another connection, which sees committed
// ones alone.
bool is_member(db::Connection& conn, const std::string& user_id, const std::string& organisation_id) {
  db::Statement existing(conn,
                         "SELECT 1 FROM documents WHERE collection = 'user_organisations' "
                         "AND json_extract(data, '$.user_id') = ? AND json_extract(data, '$.organisation_id') = ?");
  existing.bind_all(user_id, organisation_id);
  return existing.step();
}

std::string organisation_name(db::Connection& conn, const std::string& organisation_id) {
  db::Statement name(conn,
                     "SELECT COALESCE(json_extract(data, '$.name'), '') FROM documents "
                     "WHERE collection = 'organisations' AND id = ?");
  name.bind_all(organisation_id);
  // An unknown organisation and one without a name both give the empty string.
  return name.step() ? name.text(0) : "";
}

void add_membership(db::Connection& conn, const std::string& id, const std::string& user_id,
                    const std::string& organisation_id, const std::string& email, const std::string& organisation_name,
                    const std::string& role, int64_t now) {
  // The subscription is looked up at this moment and stored as a copy, free when the organisation
  // has no plan. organisation_id is therefore bound twice, and now three times, first for the text
  // date: dividing by 1000.0 keeps the milliseconds, so 1500 becomes 1970-01-01T00:00:01.500Z. The
  // user is also recorded as creator. An id already taken fails here, where insert_document would
  // skip it.
  db::Statement(conn,
                "INSERT INTO documents(collection, id, data, created_by, created_at, updated_at) "
                "SELECT 'user_organisations', ?, json_object('user_id', ?, 'organisation_id', ?, 'email', ?, "
                "'organisation_name', ?, 'role', ?, "
                "'subscription', COALESCE((SELECT p.plan FROM organisation_plans p WHERE p.organisation_id = ?), "
                "'free'), 'account_status', 'active', "
                "'created_at', strftime('%Y-%m-%dT%H:%M:%fZ', ? / 1000.0, 'unixepoch')), ?, ?, ?")
      .bind_all(id, user_id, organisation_id, email, organisation_name, role, organisation_id, now, user_id, now, now)
      .run();
}

std::vector<MemberAccount> member_accounts(const db::Store& store, const std::string& organisation_id) {
  db::Connection conn = store.database.acquire();
  // The join leaves out memberships whose user has no account row, and DISTINCT names a user with
  // several memberships once.
  db::Statement st(
      conn,
      "SELECT DISTINCT u.id, u.email FROM documents d JOIN users u ON u.id = json_extract(d.data, '$.user_id') "
      "WHERE d.collection = 'user_organisations' AND json_extract(d.data, '$.organisation_id') = ? ORDER BY u.id");
  st.bind_all(organisation_id);
  std::vector<MemberAccount> out;
  while (st.step()) out.push_back({st.text(0), st.text(1)});
  return out;
}

std::vector<std::string> member_workspaces(const db::Store& store) {
  db::Connection conn = store.database.acquire();
  // DISTINCT gives one entry per organisation however many members it has; an organisation without
  // memberships does not appear.
  db::Statement st(
      conn,
      "SELECT DISTINCT json_extract(d.data, '$.organisation_id') AS org FROM documents d "
      "WHERE d.collection = 'user_organisations' AND COALESCE(json_extract(d.data, '$.organisation_id'), '') <> '' "
      "ORDER BY org");
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  return out;
}

// ---- stored rows ----

void each_stored_row(db::Connection& conn, const std::string& organisation_id, const std::string& integration_id,
                     const std::string& endpoint_id, const std::function<bool(const StoredRow& row)>& visit) {
  // COALESCE lets an empty argument find rows that have no integration or endpoint at all, since a
  // comparison with null is never true.
  db::Statement st(conn,
                   "SELECT json_extract(data, '$.raw_data') FROM documents WHERE collection = 'integration_data' "
                   "AND json_extract(data, '$.organisation_id') = ? "
                   "AND COALESCE(json_extract(data, '$.integration_id'), '') = ? "
                   "AND COALESCE(json_extract(data, '$.endpoint_id'), '') = ? ORDER BY created_at, id");
  st.bind_all(organisation_id, integration_id, endpoint_id);
  // One object is reused for the whole walk, so memory does not grow with the number of rows. A
  // visitor must copy what it wants to keep, as the next row overwrites raw_data; label and
  // record_key are not filled.
  StoredRow row;
  row.endpoint_id = endpoint_id;
  while (st.step()) {
    row.raw_data = st.optional_text(0);
    // A visitor that returns false ends the walk early.
    if (!visit(row)) return;
  }
}

std::vector<StoredRow> stored_rows(const db::Store& store, const std::string& organisation_id,
                                   const std::string& integration_id, const std::string& endpoint_id, int64_t limit) {
  db::Connection conn = store.database.acquire();
  // Oldest rows first, cut off at the limit; SQLite takes a negative limit as none. Missing labels
  // and keys come back as empty strings.
  db::Statement st(conn,
                   "SELECT json_extract(data, '$.raw_data'), COALESCE(json_extract(data, '$.label'), ''), "
                   "COALESCE(json_extract(data, '$.record_key'), '') "
                   "FROM documents WHERE collection = ? AND json_extract(data, '$.organisation_id') = ? "
                   "AND COALESCE(json_extract(data, '$.integration_id'), '') = ? "
                   "AND COALESCE(json_extract(data, '$.endpoint_id'), '') = ? "
                   "ORDER BY created_at, id LIMIT ?");
  st.bind_all(kIntegrationData, organisation_id, integration_id, endpoint_id, limit);
  std::vector<StoredRow> out;
  while (st.step()) {
    StoredRow row;
    row.endpoint_id = endpoint_id;
    row.raw_data = st.optional_text(0);
    row.label = st.text(1);
    row.record_key = st.text(2);
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<StoredRow> integration_stored_rows(const db::Store& store, const std::string& organisation_id,
                                               const std::string& integration_id, int64_t limit) {
  db::Connection conn = store.database.acquire();
  // Differs from stored_rows in what it fills in: a row without a record key gets its document id,
  // and missing raw data becomes the JSON text null. The integration is compared without COALESCE,
  // so rows lacking one are not found, even with an empty argument.
  db::Statement st(
      conn,
      "SELECT COALESCE(json_extract(data, '$.endpoint_id'), ''), COALESCE(json_extract(data, '$.record_key'), id), "
      "COALESCE(json_extract(data, '$.label'), ''), COALESCE(json_extract(data, '$.raw_data'), 'null') "
      "FROM documents WHERE collection = ? AND json_extract(data, '$.organisation_id') = ? "
      "AND json_extract(data, '$.integration_id') = ? ORDER BY created_at, id LIMIT ?");
  st.bind_all(kIntegrationData, organisation_id, integration_id, limit);
  std::vector<StoredRow> out;
  while (st.step()) {
    StoredRow row;
    row.endpoint_id = st.text(0);
    row.record_key = st.text(1);
    row.label = st.text(2);
    row.raw_data = st.text(3);
    out.push_back(std::move(row));
  }
  return out;
}

std::map<std::string, std::string> stored_record_ids(db::Connection& conn, const std::string& organisation_id,
                                                     const std::string& integration_id,
                                                     const std::string& endpoint_id) {
  db::Statement st(conn,
                   "SELECT json_extract(data, '$.record_key'), id FROM documents WHERE collection = ? "
                   "AND json_extract(data, '$.organisation_id') = ? AND json_extract(data, '$.integration_id') = ? "
                   "AND json_extract(data, '$.endpoint_id') = ?");
  st.bind_all(kIntegrationData, organisation_id, integration_id, endpoint_id);
  std::map<std::string, std::string> out;
  // Rows without a record key are skipped. emplace keeps the first id met for a key, and as the
  // query sets no order, which of two rows sharing a key that is stays open.
  while (st.step())
    if (!st.is_null(0)) out.emplace(st.text(0), st.text(1));
  return out;
}

std::vector<Document> workspace_stored_rows(const db::Store& store, const std::string& organisation_id, int64_t limit) {
  db::Connection conn = store.database.acquire();
  db::Statement st(conn,
                   "SELECT id, data, updated_at FROM documents WHERE collection = 'integration_data' "
                   "AND json_extract(data, '$.organisation_id') = ? ORDER BY created_at, id LIMIT ?");
  st.bind_all(organisation_id, limit);
  std::vector<Document> out;
  while (st.step()) {
    // Only the collection, id, data and update time are set; the creator and creation time were
    // not selected and must not be relied on.
    Document d;
    d.collection = kIntegrationData;
    d.id = st.text(0);
    d.data = parse_stored(st.text(1), json::object());
    d.updated_at = st.integer(2);
    out.push_back(std::move(d));
  }
  return out;
}

std::string stored_data_type(db::Connection& conn, const std::string& organisation_id,
                             const std::string& integration_id) {
  // Takes the type from whichever row naming one is met first, and gives an empty string when none
  // does.
  db::Statement name(conn,
                     "SELECT json_extract(data, '$.data_type') FROM documents WHERE collection = 'integration_data' "
                     "AND json_extract(data, '$.organisation_id') = ? AND json_extract(data, '$.integration_id') = ? "
                     "AND json_extract(data, '$.data_type') IS NOT NULL LIMIT 1");
  name.bind_all(organisation_id, integration_id);
  return name.step() ? name.text(0) : "";
}

int64_t remove_stored_rows(db::Connection& conn, const std::string& organisation_id, const std::string& integration_id,
                           const std::string& endpoint_id, int64_t at_ms, bool before) {
  // The last condition compares a truth value with before, so one statement serves both
  // directions. With at_ms 1000, before removes a row created at 999 and keeps one at 1000;
  // without it, the row at 1000 goes and the one at 999 stays.
  db::Statement st(conn,
                   "DELETE FROM documents WHERE collection = 'integration_data' "
                   "AND json_extract(data, '$.organisation_id') = ? "
                   "AND COALESCE(json_extract(data, '$.integration_id'), '') = ? "
                   "AND COALESCE(json_extract(data, '$.endpoint_id'), '') = ? AND (created_at < ?) = ?");
  st.bind_all(organisation_id, integration_id, endpoint_id, at_ms, before ? 1 : 0);
  st.run();
  // Read straight after the delete, because the connection's next write would replace this count.
  return conn.changes();
}

}  // namespace velmora::db
