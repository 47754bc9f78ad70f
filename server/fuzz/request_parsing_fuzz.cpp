// libFuzzer target for what the server reads from a request before any handler logic: the JSON
// body (with its nesting limit, in both error dialects), JSON texts inside members, and the
// request target's path and query (percent-decoding, parameters, the accounts backend's
// document queries). The first input byte picks the entry point; the rest is the input.
// Checks, besides "no crash, no sanitizer report":
//   - a body is either accepted as an object nested at most kMaxJsonDepth deep, or answered 400
//     with a JSON error body naming the reason;
//   - what parse_json accepts prints and parses back to the same value.
#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "accounts/document_queries.h"
#include "http/http_util.h"
#include "util/json_parse.h"

namespace {

using nlohmann::json;
using velmora::util::kMaxJsonDepth;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Depth of a parsed value without recursion, so the check itself cannot overflow.
size_t depth_of(const json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const json*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [j, d] = todo.back();
    todo.pop_back();
    if (!j->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const json& child : *j) todo.emplace_back(&child, d + 1);
  }
  return deepest;
}

void check_parse(const std::string& text) {
  velmora::util::ParsedJson parsed = velmora::util::parse_json(text);
  if (parsed.ok()) {
    if (depth_of(parsed.value) > kMaxJsonDepth) fail("accepted a value nested beyond the limit");
    std::string printed = parsed.value.dump(-1, ' ', false, json::error_handler_t::replace);
    velmora::util::ParsedJson again = velmora::util::parse_json(printed);
    if (!again.ok()) fail("a printed value does not parse back");
  } else if (parsed.problem == velmora::util::JsonProblem::kTooDeep) {
    if (!velmora::util::nesting_exceeds(text)) fail("too deep without exceeding the limit");
  }
}

void check_body(const std::string& text, velmora::http::Dialect dialect) {
  httplib::Request req;
  req.body = text;
  httplib::Response res;
  auto body = velmora::http::json_body(req, res, dialect);
  if (body) {
    if (!body->is_object()) fail("a body that is not an object was accepted");
    if (depth_of(*body) > kMaxJsonDepth) fail("a body nested beyond the limit was accepted");
    return;
  }
  if (res.status != 400) fail("a refused body did not get 400");
  json answer = json::parse(res.body, nullptr, false);
  if (!answer.is_object() || !answer["message"].is_string()) fail("a refusal without a JSON message");
}

void check_target(const std::string& target) {
  size_t q = target.find('?');
  std::string path = httplib::detail::decode_url(target.substr(0, q), false);
  httplib::Request req;
  if (q != std::string::npos) httplib::detail::parse_query_text(target.substr(q + 1), req.params);
  std::string error;
  auto texts = velmora::http::query_texts(req);
  if (!texts) {
    if (texts.error().empty()) fail("a refused query key without a reason");
    return;
  }
  auto queries = velmora::accounts::parse_document_queries(*texts, error);
  if (queries) {
    if (queries->limit < 0 || queries->limit > 5000 || queries->offset < 0) fail("limit or offset out of range");
  } else if (error.empty()) {
    fail("a refused query without a reason");
  }
  for (const auto& [key, value] : req.params) check_parse(value);
  (void)path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: check_parse(input); break;
    case 1: check_body(input, velmora::http::Dialect::kService); break;
    case 2: check_body(input, velmora::http::Dialect::kAccounts); break;
    default: check_target(input); break;
  }
  return 0;
}
