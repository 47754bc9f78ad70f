// The accounts backend's documents: the one module that reads and writes the `documents` table and
// the JSON fields inside it. The collections' listing (equal/order/limit/offset; attribute names
// reach SQL only as bound JSON paths), workspace memberships (the user_organisations documents
// every authorisation decision reads) and the rows that imports and syncs store as
// integration_data documents. Its queries are written as the indexed expressions of the
// migrations. Functions taking a store acquire a connection; those taking a connection run on
// the caller's (inside its write job when they write). Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/store.h"

namespace velmora::db {

using nlohmann::json;

inline constexpr const char* kUserOrganisations = "user_organisations";
inline constexpr const char* kOrganisations = "organisations";
inline constexpr const char* kLlmUserSettings = "llm_user_settings";
inline constexpr const char* kIntegrationData = "integration_data";

struct Document {
  std::string collection;
  std::string id;
  json data = json::object();
  std::string created_by;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};

// Which documents of a listing the caller may see.
enum class ReadScope {
  kAll,                        // operators (admin command)
  kFieldIsUser,                // json field `field` equals the user id
  kIdIsMemberOrganisation,     // the document id is a workspace the user belongs to
  kFieldIsMemberOrganisation,  // json field `field` is a workspace the user belongs to
};

struct ReadRule {
  ReadScope scope = ReadScope::kAll;
  std::string field;
  std::string user_id;
};

struct Order {
  std::string attribute;
  bool descending = false;
};

struct Equal {
  std::string attribute;
  std::vector<json> values;  // any of them matches
};

struct ListQuery {
  std::vector<Equal> equal;
  std::vector<Order> order;
  int64_t limit = 25;
  int64_t offset = 0;
};

struct DocumentList {
  int64_t total = 0;  // matches before limit and offset
  std::vector<Document> documents;
};

// True for attribute names a query may use: system members or letters, digits and underscores.
bool valid_attribute(const std::string& attribute);

DocumentList list_documents(const db::Store& store, const std::string& collection, const ListQuery& query,
                            const ReadRule& rule);
// The query plan of a listing's page (SQLite's EXPLAIN QUERY PLAN details, one per line), so
// tests and operators can see which index serves it.
std::string explain_list_documents(const db::Store& store, const std::string& collection, const ListQuery& query,
                                   const ReadRule& rule);
std::optional<Document> get_document(const db::Store& store, const std::string& collection, const std::string& id);
// Nothing when a document with that id exists in the collection.
std::optional<Document> insert_document(db::Connection& conn, int64_t now, const std::string& collection,
                                        const std::string& id, const json& data, const std::string& created_by);
std::optional<Document> create_document(const db::Store& store, const std::string& collection, const std::string& id,
                                        const json& data, const std::string& created_by);
// Merges `changes` into the stored fields; nothing when the document does not exist.
std::optional<Document> update_document(const db::Store& store, const std::string& collection, const std::string& id,
                                        const json& changes);

// Replaces a document's fields; false when it does not exist.
bool replace_document_data(db::Connection& conn, int64_t now, const std::string& collection, const std::string& id,
                           const json& data);

// ---- workspace memberships ----

bool is_member(const db::Store& store, const std::string& user_id, const std::string& organisation_id);
// The strongest role among the user's memberships of the workspace ("owner", then "admin", then
// "member", then anything else; the oldest of equals), if any.
std::optional<std::string> member_role(const db::Store& store, const std::string& user_id,
                                       const std::string& organisation_id);
// The user's workspaces, oldest membership first; the first is the user's workspace.
std::vector<std::string> organisations_of(const db::Store& store, const std::string& user_id);
// True when some membership of the workspace exists already.
bool has_members(const db::Store& store, const std::string& organisation_id);
// Whether the account with this e-mail address is a member of the workspace.
bool has_member_with_email(db::Connection& conn, const std::string& organisation_id, const std::string& email);
struct MemberAccount {
  std::string user_id;
  std::string email;
};
// The workspace's members' accounts, each once, by user id.
std::vector<MemberAccount> member_accounts(const db::Store& store, const std::string& organisation_id);
// The same, on the caller's connection (inside its write job).
bool is_member(db::Connection& conn, const std::string& user_id, const std::string& organisation_id);
// The workspace's name, "" when there is none.
std::string organisation_name(db::Connection& conn, const std::string& organisation_id);
// A membership document of the user in the workspace, on the workspace's plan ("free" without one).
void add_membership(db::Connection& conn, const std::string& id, const std::string& user_id,
                    const std::string& organisation_id, const std::string& email, const std::string& organisation_name,
                    const std::string& role, int64_t now);
// Every workspace with a member, by id.
std::vector<std::string> member_workspaces(const db::Store& store);

// ---- stored rows: integration_data documents, one per row of an import or a sync ----

struct StoredRow {
  std::string id;
  std::string endpoint_id;
  std::string record_key;
  std::string label;
  std::optional<std::string> raw_data;  // the row's JSON text, when it has one
};
// The raw_data of each stored row of the key (absent ids read as ""), in stored order, until
// `visit` says stop.
void each_stored_row(db::Connection& conn, const std::string& organisation_id, const std::string& integration_id,
                     const std::string& endpoint_id, const std::function<bool(const StoredRow& row)>& visit);
// The key's first `limit` rows with raw_data, label and record key ("" when absent).
std::vector<StoredRow> stored_rows(const db::Store& store, const std::string& organisation_id,
                                   const std::string& integration_id, const std::string& endpoint_id, int64_t limit);
// The integration's first `limit` rows over every endpoint: endpoint, record key (the document
// id when absent), label and raw_data ("null" when absent).
std::vector<StoredRow> integration_stored_rows(const db::Store& store, const std::string& organisation_id,
                                               const std::string& integration_id, int64_t limit);
// Record key to document id of the key's rows that have a record key.
std::map<std::string, std::string> stored_record_ids(db::Connection& conn, const std::string& organisation_id,
                                                     const std::string& integration_id, const std::string& endpoint_id);
// Every stored row of the workspace, whole, oldest first.
std::vector<Document> workspace_stored_rows(const db::Store& store, const std::string& organisation_id, int64_t limit);
// The data_type the integration's rows name, "" when none does.
std::string stored_data_type(db::Connection& conn, const std::string& organisation_id,
                             const std::string& integration_id);
// Removes the key's rows written before `at_ms` (`before`) or from it on; gives how many.
int64_t remove_stored_rows(db::Connection& conn, const std::string& organisation_id, const std::string& integration_id,
                           const std::string& endpoint_id, int64_t at_ms, bool before);

// The document as the accounts backend shows it: its fields plus $id, $collectionId,
// $databaseId, $createdAt, $updatedAt and $permissions.
json document_json(const Document& d, const std::string& database_id);

}  // namespace velmora::db
