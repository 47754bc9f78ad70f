/*
 * Creates or updates the settings record that ties a user to a knowledge dataset. It looks the
 * record up by userId and changes the first one found, or makes a new one with a generated key.
 */
#include "knowledge/knowledge_repo.h"

#include "util/crypto.h"

namespace velmora::knowledge {

using nlohmann::json;

db::Document provision_knowledge(const db::Store& store, const KnowledgeRequest& r) {
  db::ListQuery q;
  q.equal.push_back({"userId", {r.user_id}});
  q.limit = 1;
  db::DocumentList existing = db::list_documents(store, db::kLlmUserSettings, q, db::ReadRule{});
  if (!existing.documents.empty()) {
    // Just the fields given in the request change; apiKey and maxDocuments keep their stored
    // values, so max_documents matters only on creation.
    json changes = json::object();
    if (r.dataset_id) changes["datasetId"] = *r.dataset_id;
    if (r.name) changes["name"] = *r.name;
    return *db::update_document(store, db::kLlmUserSettings, existing.documents.front().id, changes);
  }
  json data = {{"userId", r.user_id},
               {"datasetId", r.dataset_id.value_or(crypto::random_hex(16))},
               {"name", r.name.value_or("")},
               {"apiKey", "vk-" + crypto::random_hex(20)},
               {"maxDocuments", r.max_documents}};
  return *db::create_document(store, db::kLlmUserSettings, crypto::unique_id(), data, "");
}

}  // namespace velmora::knowledge
