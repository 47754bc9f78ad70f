// Sync to knowledge: each stored record of an integration becomes one text document of the
// knowledge store (knowledge/knowledge_documents_repo.h) in the caller's dataset, named after the
// integration, the endpoint and the record's key, so a second sync replaces the documents
// instead of adding more. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/store.h"
#include "integrations/integrations_repo.h"
#include "util/job_runner.h"

namespace velmora::integrations {

struct KnowledgeOutcome {
  int64_t created = 0;
  int64_t failed = 0;
  int64_t total = 0;
  bool stopped = false;  // the deadline passed: the records after `created + failed` were left as they were
};

// The text a record is indexed as: a heading naming its source, then one "field: value" line per
// field (nested fields with dotted names).
std::string record_text(const std::string& integration_name, const std::string& endpoint_label, const json& record);

// The deadline is checked between documents: once it has passed, no further document is
// written (each one is replaced whole or not at all) and the outcome says it stopped.
KnowledgeOutcome sync_to_knowledge(const db::Store& store, const std::string& user_id,
                                   const std::string& organisation_id, const std::string& integration_id,
                                   const std::string& integration_name,
                                   const std::vector<integrations::StoredIntegrationRecord>& records,
                                   util::Deadline deadline = util::Deadline::max());

}  // namespace velmora::integrations
