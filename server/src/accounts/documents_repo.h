// Documents of the accounts backend's collections, with the equal/order/limit/offset listing.
// Attribute names reach SQL only as bound JSON paths. Any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/store.h"

namespace velmora::repo {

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

// The document as the accounts backend shows it: its fields plus $id, $collectionId,
// $databaseId, $createdAt, $updatedAt and $permissions.
json document_json(const Document& d, const std::string& database_id);

}  // namespace velmora::repo
