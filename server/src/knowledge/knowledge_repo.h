// The llm_user_settings document that holds a user's knowledge dataset and key. One per user:
// provisioning again updates it. Any thread.
#pragma once

#include <optional>
#include <string>

#include "db/documents_repo.h"
#include "db/store.h"

namespace velmora::knowledge {

struct KnowledgeRequest {
  std::string user_id;
  std::optional<std::string> dataset_id;  // generated when absent
  std::optional<std::string> name;
  int64_t max_documents = 100;
};

db::Document provision_knowledge(const db::Store& store, const KnowledgeRequest& request);

}  // namespace velmora::knowledge
