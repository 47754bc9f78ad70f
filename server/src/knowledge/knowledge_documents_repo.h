// Knowledge documents and their search index: each document belongs to one knowledge dataset,
// its owner (the user whose llm_user_settings record names the dataset) and the owner's
// workspace; every read and delete names all three, so no one else reaches it. Text is kept
// whole and as passages in an FTS5 index (BM25 ranking, snippets). Any thread; writes go
// through the database's write queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/store.h"

namespace velmora::knowledge {

struct Owner {
  std::string user_id;
  std::string organisation_id;
  std::string dataset_id;
};

struct StoredDocument {
  std::string id;
  std::string dataset_id;
  std::string name;
  std::string mime_type;
  int64_t size = 0;
  std::string indexing_status;  // "indexing", "completed", "error"
  std::string error;            // why indexing failed
  std::optional<int64_t> word_count;
  int64_t created_at = 0;

  nlohmann::json to_json() const;
};

struct SearchHit {
  std::string document_id;
  std::string name;
  std::string snippet;  // matched words in **bold**, cut with …
  std::string passage;  // the whole passage, for quoting
  double score = 0;     // BM25: lower is better
};

// A new document in state "indexing".
StoredDocument add_document(const db::Store& store, const Owner& owner, const std::string& name,
                            const std::string& mime_type, int64_t size);
// Records the extracted text: "completed" with its word count and passages indexed.
void complete_document(const db::Store& store, const std::string& id, const std::string& text);
// Records why the document cannot be searched: "error" with the reason.
void fail_document(const db::Store& store, const std::string& id, const std::string& reason);
// Documents left "indexing" by a server that stopped while reading them become "error", so none
// stays "indexing" for ever. Run at start-up, before uploads are taken; gives how many.
int64_t fail_interrupted_documents(const db::Store& store);
// Bytes of the workspace's documents, for its storage quota.
int64_t workspace_bytes(const db::Store& store, const std::string& organisation_id);
std::optional<StoredDocument> find_document(const db::Store& store, const Owner& owner, const std::string& id);

std::vector<StoredDocument> list_documents(const db::Store& store, const Owner& owner, int64_t limit);
// False when no such document of this owner exists.
bool delete_document(const db::Store& store, const Owner& owner, const std::string& id);

// Passages of the user's documents in the workspace that match the question's words, best first.
std::vector<SearchHit> search(const db::Store& store, const std::string& user_id, const std::string& organisation_id,
                              const std::string& question, int limit);

struct NamedDocument {
  std::string name;
  std::string content;
};
// The first of the user's completed documents in the workspace, longest name first, whose name
// `names_it` accepts; with its whole text.
std::optional<NamedDocument> first_document_named(const db::Store& store, const std::string& user_id,
                                                  const std::string& organisation_id,
                                                  const std::function<bool(const std::string& name)>& names_it);

// The FTS5 query for a question: its meaningful words, each quoted, joined with OR; "" when none.
std::string match_expression(const std::string& question);

}  // namespace velmora::knowledge
