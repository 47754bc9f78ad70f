// The queries of a document listing, read from the query string: queries[0], queries[1], … in
// index order, or queries[] / queries in the order sent, each the JSON text of one query
// (equal, orderAsc, orderDesc, limit, offset). Pure; any thread.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "accounts/documents_repo.h"

namespace velmora::accounts {

inline constexpr int64_t kMaxListLimit = 5000;

// The listing's queries, or nothing with `error` set to the reason ("Invalid query: …").
std::optional<repo::ListQuery> parse_document_queries(const httplib::Params& params, std::string& error);

}  // namespace velmora::accounts
