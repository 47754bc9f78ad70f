/*
 * Turns the text of an answer into records and finds where the next page is. read_answer parses
 * through CountingBuilder, which bounds how much of the text becomes a JSON tree. The functions
 * after it work on such a tree: records_at follows a dotted path to the records, sheet_rows turns
 * rows of cells into objects, next_page looks for the following page, and record_key gives a
 * record the key it is recognised by. They keep no state between calls.
 */
#include "integrations/records.h"

#include "util/crypto.h"
#include "util/json_parse.h"
#include "util/text.h"

namespace velmora::integrations {
namespace {

// Empty parts are dropped: "data..items." gives "data" and "items", and an empty path gives no
// parts, which means the whole body.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '.') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Ends an error sentence with what was found instead, to help the user correct the path. It lists
// field names but no values, at most 12 of them; a thirteenth becomes an ellipsis.
std::string what_it_has(const json& value) {
  if (value.is_object()) {
    if (value.empty()) return "the response is an empty object.";
    std::string keys;
    int n = 0;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (n == 12) {
        keys += ", …";
        break;
      }
      keys += (n++ ? ", " : "") + it.key();
    }
    return "the response has: " + keys + ".";
  }
  if (value.is_array()) return "the response there is a list of " + std::to_string(value.size()) + ".";
  return "the response there is " +
         std::string(value.is_string()    ? "a text"
                     : value.is_number()  ? "a number"
                     : value.is_boolean() ? "a yes/no value"
                                          : "empty") +
         ".";
}

bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

json as_record(const json& value) { return value.is_object() ? value : json{{"value", value}}; }

// Walks through objects only, unlike records_at, which also accepts a position in a list. The
// result points into the body and is valid only as long as the body is unchanged.
const json* at_path(const json& body, const std::string& dotted) {
  const json* cur = &body;
  for (const std::string& part : split_path(dotted)) {
    if (!cur->is_object() || !cur->contains(part)) return nullptr;
    cur = &(*cur)[part];
  }
  return cur;
}

// A DOM builder for nlohmann's SAX parser that builds only what may be kept.
class CountingBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  CountingBuilder(ReadAnswer& out, std::vector<std::string> path, size_t keep, size_t max_values)
      : out_(out), path_(std::move(path)), keep_(keep), max_values_(max_values) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(number_integer_t v) { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) { return scalar(v); }
  bool string(string_t& v) { return scalar(std::move(v)); }
  bool binary(binary_t&) { return scalar(nullptr); }
  bool key(string_t& k) {
    // Keys inside a skipped container are ignored, so they cannot disturb the place of the next
    // value kept.
    if (skip_depth_ == 0) key_ = k;
    return true;
  }
  bool start_object(std::size_t) { return open(json::object(), false); }
  bool start_array(std::size_t) { return open(json::array(), true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Where the next value goes; nullptr when it is to be read past.
  json* place(json&& v) {
    if (stack_.empty()) {
      out_.body = std::move(v);
      return &out_.body;
    }
    json& parent = *stack_.back().value;
    if (parent.is_array()) {
      // Each record is counted, but from number keep + 1 on it is not stored. With a limit of 2
      // and five records, two are stored, records_seen ends at 5 and records_cut is set.
      if (stack_.back().records && ++out_.records_seen > keep_) {
        out_.records_cut = true;
        return nullptr;
      }
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // A key that occurs twice in one object keeps its last value.
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  // Returning false ends the parse. The recorded problem lets read_answer tell this from malformed
  // text. Values read past are not counted.
  bool counted() {
    if (++values_ <= max_values_) return true;
    out_.problem = AnswerProblem::kTooManyValues;
    return false;
  }
  bool scalar(json&& v) {
    if (skip_depth_ > 0) return true;
    if (!place(std::move(v))) return true;
    return counted();
  }
  bool open(json&& v, bool is_array) {
    if (skip_depth_ > 0 || stack_.size() >= util::kMaxJsonDepth) {
      // Nesting beyond the limit ends the parse without a recorded problem, so read_answer reports
      // it as kNotJson.
      if (stack_.size() >= util::kMaxJsonDepth && skip_depth_ == 0) return false;
      ++skip_depth_;
      return true;
    }
    bool in_list = !stack_.empty() && stack_.back().value->is_array();
    std::string name = key_;
    json* slot = place(std::move(v));
    if (!slot) {
      // The container is past the record limit: its contents are read without being stored until
      // the matching close brings the depth back to 0.
      skip_depth_ = 1;
      return true;
    }
    if (!counted()) return false;
    // The names this container is reached by: keys in objects, a mark for a place in a list.
    std::vector<std::string> where = stack_.empty() ? std::vector<std::string>{} : stack_.back().where;
    if (!stack_.empty()) where.push_back(in_list ? std::string("\x01") : std::move(name));
    // A list is counted as records when its path equals the requested one, or when it is "values"
    // directly under the top-level object. With an empty path the top-level list itself matches,
    // because its own path is empty too.
    bool records = is_array && (where == path_ || (where.size() == 1 && where[0] == "values" && stack_.size() == 1));
    stack_.push_back({slot, records, std::move(where)});
    return true;
  }
  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  // One open container. The pointer stays valid while the parent grows, because an open container
  // is its parent's last element and nothing is added beside it until it closes.
  struct Frame {
    json* value;
    bool records;
    std::vector<std::string> where;
  };
  ReadAnswer& out_;
  std::vector<std::string> path_;
  size_t keep_;
  size_t max_values_;
  size_t values_ = 0;
  int skip_depth_ = 0;
  std::string key_;
  std::vector<Frame> stack_;
};

}  // namespace

ReadAnswer read_answer(const std::string& text, const std::string& path, size_t keep, size_t max_values) {
  ReadAnswer out;
  CountingBuilder builder(out, split_path(trim(path)), keep, max_values);
  // The last argument turns off the check for the end of the input, so text after the first
  // complete value is not an error.
  bool ok = json::sax_parse(text, &builder, json::input_format_t::json, false);
  if (!ok && out.problem == AnswerProblem::kNone) out.problem = AnswerProblem::kNotJson;
  // A partly built tree is discarded, so a caller never mistakes it for a complete answer.
  if (out.problem != AnswerProblem::kNone) out.body = json();
  return out;
}

Result<std::vector<json>> records_at(const json& body, const std::string& path_text) {
  std::string path = trim(path_text);
  std::vector<json> records;
  const json* cur = &body;
  for (const std::string& part : split_path(path)) {
    const json* next = nullptr;
    // A numeric part is a field name in an object and a zero-based position in a list:
    // "data.0.items" takes the first element of data.
    if (cur->is_object() && cur->contains(part))
      next = &(*cur)[part];
    else if (cur->is_array() && all_digits(part) && std::stoul(part) < cur->size())
      next = &(*cur)[std::stoul(part)];
    if (!next) return Error{"No records at responsePath \"" + path + "\"; " + what_it_has(*cur)};
    cur = next;
  }
  if (cur->is_array()) {
    records.reserve(cur->size());
    for (const json& item : *cur) records.push_back(as_record(item));
    return records;
  }
  // A single object counts as one record only when a path was given. Without a path it is more
  // likely an envelope around the records, so the error lists its fields.
  if (cur->is_object() && !path.empty()) {
    records.push_back(*cur);
    return records;
  }
  if (path.empty())
    return Error{"The response is not a list of records; set the response path to where the records are (" +
                 what_it_has(*cur) + ")"};
  if (cur->is_null()) return records;  // an empty page
  return Error{"The value at responsePath \"" + path + "\" holds no records; " + what_it_has(*cur)};
}

// Both fields are required, so an answer that merely has a list called "values" is not taken for a
// sheet.
bool is_sheet_values(const json& body) {
  return body.is_object() && body.contains("values") && body["values"].is_array() && body.contains("range");
}

// The first row gives the field names and the rest become objects. The header ["Name", ""] with
// the row ["Ann", 3, true] gives Name "Ann", column_2 3 and column_3 true. A short row simply
// lacks the last fields, and an empty row is left out.
std::vector<json> sheet_rows(const json& body) {
  std::vector<json> rows;
  if (!body.contains("values") || !body["values"].is_array() || body["values"].empty()) return rows;
  const json& values = body["values"];
  std::vector<std::string> header;
  if (values[0].is_array()) {
    for (size_t i = 0; i < values[0].size(); ++i) {
      const json& cell = values[0][i];
      std::string name = cell.is_string() ? trim(cell.get<std::string>()) : cell.is_null() ? "" : cell.dump();
      header.push_back(name.empty() ? "column_" + std::to_string(i + 1) : name);
    }
  }
  for (size_t r = 1; r < values.size(); ++r) {
    if (!values[r].is_array() || values[r].empty()) continue;
    json row = json::object();
    for (size_t i = 0; i < values[r].size(); ++i) {
      std::string name = i < header.size() ? header[i] : "column_" + std::to_string(i + 1);
      row[name] = values[r][i];
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> link_next(const std::string& header) {
  // Link: <https://x/?page=2>; rel="next", <https://x/?page=9>; rel="last"
  size_t pos = 0;
  while (pos < header.size()) {
    size_t open = header.find('<', pos);
    if (open == std::string::npos) break;
    size_t close = header.find('>', open);
    if (close == std::string::npos) break;
    size_t end = header.find(",", close);
    // A comma may sit inside a later URL only between < and >, so the next '<' bounds the params.
    size_t next_open = header.find('<', close);
    if (end == std::string::npos || (next_open != std::string::npos && end > next_open)) end = next_open;
    // Only the parameters are lower-cased for the comparison; the URL keeps its case, which can
    // matter in paths and tokens.
    std::string params =
        to_lower(header.substr(close + 1, end == std::string::npos ? std::string::npos : end - close - 1));
    std::string url = header.substr(open + 1, close - open - 1);
    // The last two forms cover several relations in one value, such as rel="next prev" and
    // rel="prev next".
    for (const char* rel : {"rel=\"next\"", "rel=next", "rel=\"next ", " next\""})
      if (params.find(rel) != std::string::npos) return trim(url);
    if (end == std::string::npos) break;
    pos = end;
  }
  return std::nullopt;
}

// The Link header wins over the body, and the paths are tried in the order listed. A value that is
// not a string, or is blank, counts as absent and the search goes on. The result may be a relative
// reference.
std::optional<std::string> next_page(const json& body, const std::string& link_header) {
  if (auto link = link_next(link_header)) return link;
  if (!body.is_object()) return std::nullopt;
  static const char* const kPaths[] = {"next",        "nextLink",  "next_page_url",   "links.next", "_links.next.href",
                                       "paging.next", "meta.next", "pagination.next", "d.__next",   "$next"};
  for (const char* p : kPaths) {
    const json* v = at_path(body, p);
    if (v && v->is_string() && !trim(v->get<std::string>()).empty()) return trim(v->get<std::string>());
  }
  // This name contains a dot, which at_path would split into two fields, so it is looked up
  // directly.
  if (body.contains("@odata.nextLink") && body["@odata.nextLink"].is_string()) {
    std::string v = trim(body["@odata.nextLink"].get<std::string>());
    if (!v.empty()) return v;
  }
  return std::nullopt;
}

// The first usable field in this order decides; blank strings and fractional numbers are passed
// over. The number 42 and the text "42" both give "id:42". Without such a field the key is a hash
// of the content, so a changed record gets a new key.
std::string record_key(const json& record) {
  if (record.is_object()) {
    for (const char* field : {"id", "_id", "ID", "Id", "uuid", "guid", "key"}) {
      auto it = record.find(field);
      if (it == record.end()) continue;
      if (it->is_string() && !trim(it->get<std::string>()).empty()) return std::string("id:") + it->get<std::string>();
      if (it->is_number_integer() || it->is_number_unsigned()) return "id:" + it->dump();
    }
  }
  return "sha256:" + crypto::sha256_hex(record.dump());
}

}  // namespace velmora::integrations
