/*
 * Turns stored records into plain text documents in the user's knowledge dataset, one per record.
 * Each document's name is built from the integration, the endpoint and the record key, and a
 * document already bearing that name is replaced. A failing record is counted and the loop
 * continues; only the deadline ends it early.
 */
#include "integrations/knowledge_sync.h"

#include <chrono>
#include <map>

#include "knowledge/knowledge_documents_repo.h"

namespace velmora::integrations {
namespace {

// Nested keys are joined with dots and an array stays on one line as JSON: {"a":{"b":1},"t":[2]}
// gives "a.b: 1" and "t: [2]". A bare 5 has no key and gives "value: 5".
void flatten(const json& value, const std::string& prefix, std::string& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it)
      flatten(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), out);
    return;
  }
  std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  out += (prefix.empty() ? std::string("value") : prefix) + ": " + text + "\n";
}

}  // namespace

std::string record_text(const std::string& integration_name, const std::string& endpoint_label, const json& record) {
  std::string out = "Record from " + (integration_name.empty() ? std::string("an integration") : integration_name);
  if (!endpoint_label.empty()) out += " (" + endpoint_label + ")";
  out += "\n\n";
  flatten(record, "", out);
  return out;
}

KnowledgeOutcome sync_to_knowledge(const db::Store& store, const std::string& user_id,
                                   const std::string& organisation_id, const std::string& integration_id,
                                   const std::string& integration_name,
                                   const std::vector<integrations::StoredIntegrationRecord>& records,
                                   util::Deadline deadline) {
  KnowledgeOutcome outcome;
  outcome.total = static_cast<int64_t>(records.size());
  knowledge::Owner owner{user_id, organisation_id, integrations::knowledge_dataset_of(store, user_id)};
  std::multimap<std::string, std::string> existing;  // document name -> id
  for (const auto& d : knowledge::list_documents(store, owner, 1'000'000)) existing.emplace(d.name, d.id);
  for (const auto& r : records) {
    // Checked between records, so a document already begun is completed before the loop stops.
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.stopped = true;
      break;
    }
    if (r.record.is_null()) {
      ++outcome.failed;  // a stored record that no longer reads as JSON
      continue;
    }
    // "id:42" becomes "42"; any other key is shortened to its first 19 bytes.
    std::string key_part = r.record_key.rfind("id:", 0) == 0 ? r.record_key.substr(3) : r.record_key.substr(0, 19);
    std::string name = (integration_name.empty() ? integration_id : integration_name) + " · " +
                       (r.label.empty() ? r.endpoint_id : r.label) + " · " + key_part + ".txt";
    std::string text = record_text(integration_name, r.label, r.record);
    try {
      // Several documents may share a name, so all of them are deleted. The map entries are erased
      // only after the loop, which still needs its iterators.
      auto [from, to] = existing.equal_range(name);
      for (auto it = from; it != to; ++it) knowledge::delete_document(store, owner, it->second);
      existing.erase(name);
      auto added = knowledge::add_document(store, owner, name, "text/plain", static_cast<int64_t>(text.size()));
      knowledge::complete_document(store, added.id, text);
      ++outcome.created;
    } catch (const std::exception&) {
      ++outcome.failed;  // counted, and the other records go on
    }
  }
  return outcome;
}

}  // namespace velmora::integrations
