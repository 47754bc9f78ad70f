/*
 * Turns the JSON body of a chat request into a ChatCall, or into one message naming what is wrong.
 * parse_chat_body takes the plain texts first, then the attached files, then the tables, and stops
 * at the first failure. Its helpers return false and leave their message in a shared `error`
 * string, which becomes the returned Error. File contents and table cells are moved out of the
 * body, so they must not be read from it again once a helper has consumed them.
 */
#include "conversations/chat_request.h"

#include <algorithm>

#include "http/file_name.h"

namespace velmora::conversations {

namespace {

using nlohmann::json;

// An optional text member: absent or null gives `fallback`; any other non-text is an error.
bool read_text(const json& body, const char* key, std::string& out, std::string fallback, std::string& error) {
  // find gives end() for a missing key and also for a value that is not an object, so a body such
  // as [1] ends as "message is required" in parse_chat_body.
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) {
    out = std::move(fallback);
    return true;
  }
  if (!it->is_string()) {
    error = std::string(key) + " must be a string";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool read_files(json& body, std::vector<agent::FileAttachment>& files, std::string& error) {
  auto it = body.find("files");
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_array()) {
    error = "files must be a list";
    return false;
  }
  for (json& item : *it) {
    if (!item.is_object()) {
      error = "each file must be an object with name, mimeType and base64";
      return false;
    }
    agent::FileAttachment file;
    if (!read_text(item, "name", file.name, "", error) || !read_text(item, "mimeType", file.mime_type, "", error)) {
      // read_text names only the key; with the prefix a numeric name is reported as "file name
      // must be a string".
      error = "file " + error;
      return false;
    }
    // The content is the largest part of a request: moved, never copied.
    if (auto content = item.find("base64"); content != item.end() && !content->is_null()) {
      // get_ref throws when the type differs, so the type is tested before the text is taken.
      if (!content->is_string()) {
        error = "file base64 must be a string";
        return false;
      }
      file.base64 = std::move(content->get_ref<std::string&>());
    }
    if (auto problem = http::file_name_problem(file.name)) {
      error = *problem;
      return false;
    }
    if (file.mime_type.empty()) file.mime_type = "application/octet-stream";
    files.push_back(std::move(file));
  }
  return true;
}

// Texts are moved out of the body, which is the request's own copy.
bool text_list(json& value, std::vector<std::string>& out) {
  // Numbers and booleans become their JSON text (12 gives "12", true gives "true") and null
  // becomes an empty cell, so the cells after it keep their column. A nested list or object fails
  // with `out` partly filled, so callers must drop it.
  if (!value.is_array()) return false;
  out.reserve(value.size());
  for (json& cell : value) {
    if (cell.is_string()) {
      out.push_back(std::move(cell.get_ref<std::string&>()));
    } else if (cell.is_null()) {
      out.emplace_back();
    } else if (cell.is_number() || cell.is_boolean()) {
      out.push_back(cell.dump());
    } else {
      return false;
    }
  }
  return true;
}

// `tables`: the spreadsheets the page read for an answer in this conversation only, each
// {name, headers, rows, totalRows}; rows beyond the limit are left out and counted as not sent.
bool read_tables(json& body, std::vector<data::AttachedFile>& files, std::string& error) {
  auto it = body.find("tables");
  if (it == body.end() || it->is_null()) return true;
  constexpr const char* kShape = "each table must be an object with name, headers (texts) and rows (lists of texts)";
  if (!it->is_array()) {
    error = "tables must be a list";
    return false;
  }
  if (it->size() > data::kAttachedFileLimit) {
    error = "at most " + std::to_string(data::kAttachedFileLimit) + " tables can be attached at once";
    return false;
  }
  for (json& item : *it) {
    data::AttachedFile file;
    // The order of the tests matters: on a non-const object operator[] would insert a missing
    // member as null, so contains comes first. Whatever read_text reported is replaced by the one
    // shape message.
    if (!item.is_object() || !read_text(item, "name", file.name, "", error) || file.name.empty() ||
        !item.contains("headers") || !text_list(item["headers"], file.headers) || !item.contains("rows") ||
        !item["rows"].is_array()) {
      error = kShape;
      return false;
    }
    if (auto problem = http::file_name_problem(file.name)) {
      error = *problem;
      return false;
    }
    json& rows = item["rows"];
    for (json& row : rows) {
      // Tested before the row is converted, so rows past the limit are neither stored nor checked
      // for shape.
      if (file.rows.size() == data::kAttachedRowLimit) break;
      std::vector<std::string> cells;
      if (!text_list(row, cells)) {
        error = kShape;
        return false;
      }
      file.rows.push_back(std::move(cells));
    }
    // The total is never below the number of rows sent: 3 rows with totalRows 1200 give 1200, with
    // totalRows 2 they give 3. A totalRows that is not an integer is ignored.
    file.total_rows = static_cast<int64_t>(rows.size());
    if (auto total = item.find("totalRows"); total != item.end() && total->is_number_integer())
      file.total_rows = std::max(file.total_rows, total->get<int64_t>());
    files.push_back(std::move(file));
  }
  return true;
}

}  // namespace

Result<ChatCall> parse_chat_body(json body) {
  ChatCall call;
  std::string error;
  agent::AgentRequest& request = call.request;
  if (!read_text(body, "message", request.message, "", error)) return Error{error};
  // Only tests for blank text; the message itself keeps its surrounding whitespace.
  if (request.message.find_first_not_of(" \t\r\n") == std::string::npos) return Error{"message is required"};
  if (!read_text(body, "context", request.context, "", error) ||
      !read_text(body, "conversationId", request.conversation_id, "", error) ||
      !read_text(body, "user_id", call.user_id, "", error) ||
      !read_text(body, "organisationId", call.organisation_id, "", error) ||
      !read_text(body, "source", call.source, "chat", error) || !read_text(body, "mode", request.mode, "chat", error)) {
    return Error{error};
  }
  // The fallback of read_text covers absent and null only; an empty text is given the same default
  // here.
  if (call.source.empty()) call.source = "chat";
  if (request.mode.empty()) request.mode = "chat";
  if (request.mode != "agent" && request.mode != "chat") return Error{"mode must be \"agent\" or \"chat\""};
  if (auto it = body.find("temporary"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) return Error{"temporary must be true or false"};
    request.temporary = it->get<bool>();
  }
  if (!read_files(body, request.files, error)) return Error{error};
  if (!read_tables(body, request.attached, error)) return Error{error};
  // Copied after the default is applied, so the call and the agent request name the same source.
  request.source = call.source;
  return call;
}

}  // namespace velmora::conversations
