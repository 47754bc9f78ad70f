// The queries of a document listing, from their JSON texts in the order http::query_texts gives
// them (equal, orderAsc, orderDesc, limit, offset). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/documents_repo.h"

namespace velmora::accounts {

inline constexpr int64_t kMaxListLimit = 5000;

// The listing's queries, or nothing with `error` set to the reason ("Invalid query: …").
std::optional<db::ListQuery> parse_document_queries(const std::vector<std::string>& texts, std::string& error);

}  // namespace velmora::accounts
