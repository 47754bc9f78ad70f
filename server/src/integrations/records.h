// Reading records out of an outside system's JSON answers: where the records lie (a dotted
// responsePath, a top-level list when the path is empty, Google Sheets value ranges as rows with
// the first row as header), where the next page is (a next link in the body or a Link header),
// and the stable key each record is stored under. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "velmora/result.h"

namespace velmora::integrations {

using nlohmann::json;

enum class AnswerProblem { kNone, kNotJson, kTooManyValues };

struct ReadAnswer {
  json body;                 // with at most `keep` records at the path
  size_t records_seen = 0;   // in the list at the path, kept or not
  bool records_cut = false;  // the list at the path held more than `keep`
  AnswerProblem problem = AnswerProblem::kNone;
};

// Parses an outside system's answer while counting: the list at `path` (or, for a Google Sheets
// answer, its "values") keeps only its first `keep` items, the rest are read past without being
// built, and an answer with more than `max_values` values kept in all is refused. Memory thus
// stays a small multiple of the kept records, however many the answer holds. Arrays and objects
// nested deeper than the JSON nesting limit count as not JSON.
ReadAnswer read_answer(const std::string& text, const std::string& path, size_t keep, size_t max_values);

// The records at `path` in `body`. A path that leads to one object gives that object as the only
// record; values that are not objects become {"value": …}. Errors are sentences for the user:
// No records at responsePath "items"; the response has: data, meta.
Result<std::vector<json>> records_at(const json& body, const std::string& path);

// True for a Google Sheets values answer ({range, values: [[…], …]}).
bool is_sheet_values(const json& body);
// The rows of a Sheets values answer as objects keyed by the first row (blank headers become
// "column_N"; short rows leave their last cells out).
std::vector<json> sheet_rows(const json& body);

// The next page's address, relative to the page's URL: a Link header with rel="next", else a next
// link in the body (next, nextLink, @odata.nextLink, links.next, _links.next.href, paging.next,
// meta.next, pagination.next, next_page_url, d.__next, $next). Nothing when there is none.
std::optional<std::string> next_page(const json& body, const std::string& link_header);
// The URL of rel="next" in a Link header, or nothing.
std::optional<std::string> link_next(const std::string& link_header);

// The key a record is stored under: "id:" and its id field (id, _id, ID, Id, uuid, guid, key)
// when it has one that is text or a number, else "sha256:" and the hash of its JSON text.
std::string record_key(const json& record);

}  // namespace velmora::integrations
