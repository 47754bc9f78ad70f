#include "conversations/chat_request.h"

namespace velmora::chat {

namespace {

using nlohmann::json;

// An optional text member: absent or null gives `fallback`; any other non-text is an error.
bool read_text(const json& body, const char* key, std::string& out, std::string fallback, std::string& error) {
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

bool read_files(const json& body, std::vector<agent::FileAttachment>& files, std::string& error) {
  auto it = body.find("files");
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_array()) {
    error = "files must be a list";
    return false;
  }
  for (const json& item : *it) {
    if (!item.is_object()) {
      error = "each file must be an object with name, mimeType and base64";
      return false;
    }
    agent::FileAttachment file;
    if (!read_text(item, "name", file.name, "", error) || !read_text(item, "mimeType", file.mime_type, "", error) ||
        !read_text(item, "base64", file.base64, "", error)) {
      error = "file " + error;
      return false;
    }
    if (file.mime_type.empty()) file.mime_type = "application/octet-stream";
    files.push_back(std::move(file));
  }
  return true;
}

}  // namespace

Result<ChatCall> parse_chat_body(const json& body) {
  ChatCall call;
  std::string error;
  agent::AgentRequest& request = call.request;
  if (!read_text(body, "message", request.message, "", error)) return Error{error};
  if (request.message.find_first_not_of(" \t\r\n") == std::string::npos) return Error{"message is required"};
  if (!read_text(body, "context", request.context, "", error) ||
      !read_text(body, "conversationId", request.conversation_id, "", error) ||
      !read_text(body, "user_id", call.user_id, "", error) ||
      !read_text(body, "organisationId", call.organisation_id, "", error) ||
      !read_text(body, "source", call.source, "chat", error) || !read_text(body, "mode", request.mode, "chat", error)) {
    return Error{error};
  }
  if (call.source.empty()) call.source = "chat";
  if (request.mode.empty()) request.mode = "chat";
  if (request.mode != "agent" && request.mode != "chat") return Error{"mode must be \"agent\" or \"chat\""};
  if (auto it = body.find("temporary"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) return Error{"temporary must be true or false"};
    request.temporary = it->get<bool>();
  }
  if (!read_files(body, request.files, error)) return Error{error};
  request.source = call.source;
  return call;
}

}  // namespace velmora::chat
