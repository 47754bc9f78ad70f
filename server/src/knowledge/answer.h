// Answers composed from knowledge documents: the whole sentences of the found passages that answer
// each part of a question ("… and …" asks two things), with numbered citations of the documents,
// and the summary of one named document (its headings and key sentences). Markdown marks of the
// documents are read, never copied into the answer. Pure functions, except document_named.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/store.h"
#include "knowledge/knowledge_documents_repo.h"

namespace velmora::knowledge {

struct Citation {
  std::string name;   // the document
  std::string quote;  // the sentences used from it
};

struct KnowledgeAnswer {
  std::string markdown;  // the answer, citations as [1], [2] …, and the numbered list of documents
  std::vector<Citation> citations;
  bool answered = false;  // some part of the question found sentences
};

// The document's text as plain sentences: headings, emphasis and list marks taken off.
std::vector<std::string> sentences_of(const std::string& text);
// The parts a question asks: split at "and", ";" or "?" where both sides have words of their own.
std::vector<std::string> question_parts(const std::string& question);

KnowledgeAnswer answer_from_passages(const std::string& question, const std::vector<SearchHit>& hits);

// The user's document a "Summarise <name> …" question names (with or without its extension).
std::optional<NamedDocument> document_named(const db::Store& store, const std::string& user_id,
                                            const std::string& organisation_id, const std::string& question);
KnowledgeAnswer summarise_document(const NamedDocument& document);

}  // namespace velmora::knowledge
