/*
 * Turns the JSON texts of a listing into one db::ListQuery and gives up at the first text it
 * cannot accept. Equal and order entries pile up in the order given, while a later limit or offset
 * replaces an earlier one. `error` is written only on a refusal, so callers must go by the
 * returned optional, not by the text.
 */
#include "accounts/document_queries.h"

#include <utility>

#include "util/json_parse.h"

namespace velmora::accounts {

using nlohmann::json;

std::optional<db::ListQuery> parse_document_queries(const std::vector<std::string>& texts, std::string& error) {
  db::ListQuery q;
  auto invalid = [&error](const std::string& why) {
    error = "Invalid query: " + why;
    return std::nullopt;
  };
  for (const std::string& text : texts) {
    util::ParsedJson parsed = util::parse_json(text);
    if (parsed.problem == util::JsonProblem::kTooDeep) return invalid(util::too_deep_message("the query"));
    const json& j = parsed.value;
    if (!j.is_object() || !j.contains("method") || !j["method"].is_string())
      return invalid("not a query object: " + text);
    std::string method = j["method"].get<std::string>();
    std::string attribute =
        j.contains("attribute") && j["attribute"].is_string() ? j["attribute"].get<std::string>() : "";
    // A bare value counts as a list of one: "values": 7 becomes [7]. A missing member becomes an
    // empty list, which equal, limit and offset refuse below and the order methods ignore.
    json values = j.contains("values") ? j["values"] : json::array();
    if (!values.is_array()) values = json::array({values});
    if (method == "equal") {
      if (!db::valid_attribute(attribute)) return invalid("attribute \"" + attribute + "\" is not valid");
      if (values.empty()) return invalid("equal needs at least one value");
      db::Equal eq{attribute, {}};
      for (const json& v : values) {
        if (!(v.is_string() || v.is_number() || v.is_boolean()))
          return invalid("equal values must be texts, numbers or booleans");
        eq.values.push_back(v);
      }
      q.equal.push_back(std::move(eq));
    } else if (method == "orderDesc" || method == "orderAsc") {
      if (!db::valid_attribute(attribute)) return invalid("attribute \"" + attribute + "\" is not valid");
      q.order.push_back({attribute, method == "orderDesc"});
    } else if (method == "limit" || method == "offset") {
      // The size is tested first because values[0] needs an element. 5.0 is refused as a float,
      // and 18446744073709551615 turns into -1 as int64_t and fails the sign test; 0 passes.
      if (values.size() != 1 || !values[0].is_number_integer() || values[0].get<int64_t>() < 0)
        return invalid(method + " needs one non-negative integer");
      int64_t n = values[0].get<int64_t>();
      if (method == "limit") {
        if (n > kMaxListLimit) return invalid("limit may be at most 5000");
        q.limit = n;
      } else {
        q.offset = n;
      }
    } else {
      return invalid("method \"" + method + "\" is not supported");
    }
  }
  return q;
}

}  // namespace velmora::accounts
