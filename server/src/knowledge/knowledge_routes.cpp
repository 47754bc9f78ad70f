/*
 * Serves one POST endpoint that lists, uploads or deletes knowledge documents, chosen by the
 * body's "action". handle_knowledge checks the action, the dataset and the caller's workspace in
 * turn, then hands an Owner built from them to the action's function, which passes it on to the
 * repository. An upload is decoded, extracted and indexed within the request, so the answer
 * already carries the outcome. The one state shared between requests here is the count of running
 * extractions.
 */
#include "knowledge/knowledge_routes.h"

#include <atomic>

#include "db/documents_repo.h"
#include "http/caller.h"
#include "http/file_name.h"
#include "http/http_util.h"
#include "knowledge/extract.h"
#include "knowledge/knowledge_documents_repo.h"
#include "util/base64.h"

namespace velmora::routes {

namespace {

using nlohmann::json;

// Applies to the decoded file, 26,214,400 bytes; the base64 text in the request is about a third
// longer. kTooLargeText names the same limit, so change both together.
constexpr int64_t kMaxUploadBytes = 25LL * 1024 * 1024;
constexpr int kMaxExtractionsAtOnce = 4;
// Both the default and the upper bound of a listing.
constexpr int64_t kMaxListed = 100;

constexpr const char* kTooLargeText =
    "The file is larger than 25 MB, so it was not uploaded. Split it into smaller files or upload a shorter version.";
constexpr const char* kNotYourDatasetText = "You do not have permission to use this knowledge dataset";
constexpr const char* kNoWorkspaceText = "You do not belong to a workspace yet. Finish onboarding first.";
constexpr const char* kUnknownActionText =
    "Unknown knowledge action; use listDocuments, uploadDocument or deleteDocument";
constexpr const char* kNoDatasetText = "datasetId is required";
constexpr const char* kNoDocumentText = "documentId is required";
constexpr const char* kDocumentMissingText = "Document not found in this knowledge dataset";
constexpr const char* kNoFileText = "fileName and base64 are required";
constexpr const char* kBadBase64Text = "The file content is not valid base64";
constexpr const char* kBusyText = "Too many documents are being indexed right now. Try again in a moment.";

// Extractions running at once, over every workspace: each may take a few times its file's size.
std::atomic<int> extractions{0};

// Holds one of the extraction places for as long as it lives. fetch_add gives the count before
// adding, so with a limit of 4 the callers that see 0 to 3 get a place, and one that sees 4 takes
// its increment back. The destructor gives back only a place that was taken. Do not copy a slot:
// each copy would give the same place back again.
struct ExtractionSlot {
  bool taken = false;
  ExtractionSlot() {
    if (extractions.fetch_add(1) < kMaxExtractionsAtOnce)
      taken = true;
    else
      extractions.fetch_sub(1);
  }
  ~ExtractionSlot() {
    if (taken) extractions.fetch_sub(1);
  }
};

// Rounds down to whole units of 1024: 524,288 bytes read "512 KB" and 1,572,864 bytes read "1 MB".
std::string megabytes(int64_t bytes) {
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes / (1024 * 1024)) + " MB";
}

// Accepts a number where text is expected, so 42 reads as "42". A missing key, or a value of
// another type, gives "", so callers need to test only for empty.
std::string text_member(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

// True when one of the caller's llm_user_settings records names the dataset.
bool owns_dataset(ServerContext& ctx, const std::string& user_id, const std::string& dataset_id) {
  db::ListQuery query;
  query.equal.push_back({"userId", {user_id}});
  // At most 100 of the user's records are looked at.
  query.limit = 100;
  db::DocumentList list =
      db::list_documents(ctx.store, db::kLlmUserSettings, query, {db::ReadScope::kFieldIsUser, "userId", user_id});
  // Either spelling of the key counts. A record with neither gives "", which would equal an empty
  // dataset_id, so the caller must refuse an empty one first, as handle_knowledge does.
  for (const db::Document& d : list.documents) {
    if (text_member(d.data, "datasetId") == dataset_id || text_member(d.data, "dataset_id") == dataset_id) return true;
  }
  return false;
}

void list_action(ServerContext& ctx, const knowledge::Owner& owner, const json& body, httplib::Response& res) {
  int64_t limit = kMaxListed;
  if (auto it = body.find("maxDocuments"); it != body.end() && it->is_number_integer()) {
    // Out-of-range requests are adjusted, not refused: 0 becomes 1 and 500 becomes 100. A value
    // that is not an integer leaves the default.
    limit = std::clamp<int64_t>(it->get<int64_t>(), 1, kMaxListed);
  }
  json data = json::array();
  for (const knowledge::StoredDocument& d : knowledge::list_documents(ctx.store, owner, limit))
    data.push_back(d.to_json());
  int64_t total = static_cast<int64_t>(data.size());
  http::send_json(res, 200, {{"data", data}, {"total", total}, {"has_more", false}});
}

// The checks run from cheap to costly, and a document row is added only after the last of them, so
// a refused upload leaves nothing in the list.
void upload_action(ServerContext& ctx, const knowledge::Owner& owner, const json& body, httplib::Response& res) {
  std::string name = text_member(body, "fileName");
  std::string base64 = text_member(body, "base64");
  std::string mime = text_member(body, "mimeType");
  if (name.empty() || base64.empty()) {
    http::service_error(res, 400, kNoFileText, "INVALID_ARGUMENT");
    return;
  }
  if (!http::check_file_name(name, res)) return;
  // Refused from the size the text decodes to, before decoding it.
  if (decoded_size(base64) > kMaxUploadBytes) {
    http::service_error(res, 413, kTooLargeText, "FILE_TOO_LARGE");
    return;
  }
  std::optional<std::string> bytes = decode_base64(base64);
  if (!bytes) {
    http::service_error(res, 400, kBadBase64Text, "INVALID_ARGUMENT");
    return;
  }
  // Measures the bytes themselves, where the check above worked from the length of the text.
  if (static_cast<int64_t>(bytes->size()) > kMaxUploadBytes) {
    http::service_error(res, 413, kTooLargeText, "FILE_TOO_LARGE");
    return;
  }
  int64_t quota = ctx.config.knowledge_quota_bytes;
  // A quota of 0 or less means no limit. An upload that fills the quota exactly is accepted.
  if (quota > 0 &&
      knowledge::workspace_bytes(ctx.store, owner.organisation_id) + static_cast<int64_t>(bytes->size()) > quota) {
    http::service_error(res, 413,
                        "Your workspace's knowledge storage is full (" + megabytes(quota) +
                            "). Delete documents you no longer need, then upload again.",
                        "QUOTA_EXCEEDED");
    return;
  }
  // Held until the function returns, so it covers storing and indexing the text as well as
  // extracting it. It comes after the checks above so that requests they refuse do not use up a
  // place.
  ExtractionSlot slot;
  if (!slot.taken) {
    http::service_error(res, 429, kBusyText, "BUSY");
    res.set_header("Retry-After", "5");
    return;
  }
  if (mime.empty()) mime = "application/octet-stream";
  knowledge::StoredDocument doc =
      knowledge::add_document(ctx.store, owner, name, mime, static_cast<int64_t>(bytes->size()));
  Result<std::string> text = knowledge::extract_text(name, mime, *bytes);
  if (text) {
    knowledge::complete_document(ctx.store, doc.id, *text);
  } else {
    // A file that cannot be read is still answered with 200: the document stays in the list with
    // status "error" and the reason.
    knowledge::fail_document(ctx.store, doc.id, text.error());
  }
  // Read again because doc still says "indexing". If the document was deleted in the meantime, doc
  // is sent as it was when added.
  std::optional<knowledge::StoredDocument> stored = knowledge::find_document(ctx.store, owner, doc.id);
  json document = stored ? stored->to_json() : doc.to_json();
  http::send_json(res, 200, {{"document", document}, {"id", doc.id}, {"batch", doc.id}});
}

void delete_action(ServerContext& ctx, const knowledge::Owner& owner, const json& body, httplib::Response& res) {
  std::string id = text_member(body, "documentId");
  if (id.empty()) {
    http::service_error(res, 400, kNoDocumentText, "INVALID_ARGUMENT");
    return;
  }
  // An unknown id and a document of another owner or dataset get the same 404.
  if (!knowledge::delete_document(ctx.store, owner, id)) {
    http::service_error(res, 404, kDocumentMissingText, "NOT_FOUND");
    return;
  }
  http::send_json(res, 200, {{"result", "success"}, {"id", id}});
}

void handle_knowledge(ServerContext& ctx, const httplib::Request& req, httplib::Response& res,
                      const auth::AuthUser& user) {
  auto body = http::json_body(req, res, http::Dialect::kService);
  if (!body) return;
  std::string action = text_member(*body, "action");
  // Refused before any database lookup. A new action must be added here and in the dispatch below,
  // where whatever is left over is taken as deleteDocument.
  if (action != "listDocuments" && action != "uploadDocument" && action != "deleteDocument") {
    http::service_error(res, 400, kUnknownActionText, "INVALID_ARGUMENT");
    return;
  }
  std::string dataset_id = text_member(*body, "datasetId");
  if (dataset_id.empty()) {
    http::service_error(res, 400, kNoDatasetText, "INVALID_ARGUMENT");
    return;
  }
  if (!owns_dataset(ctx, user.id, dataset_id)) {
    http::service_error(res, 403, kNotYourDatasetText, "FORBIDDEN");
    return;
  }
  std::vector<std::string> organisations = db::organisations_of(ctx.store, user.id);
  if (organisations.empty()) {
    http::service_error(res, 400, kNoWorkspaceText, "INVALID_ARGUMENT");
    return;
  }
  // The first workspace listed for the user is the one used, for the quota as well as for the
  // documents.
  knowledge::Owner owner{user.id, organisations.front(), dataset_id};
  if (action == "listDocuments") return list_action(ctx, owner, *body, res);
  if (action == "uploadDocument") return upload_action(ctx, owner, *body, res);
  delete_action(ctx, owner, *body, res);
}

}  // namespace

void register_knowledge_routes(httplib::Server& api, ServerContext& ctx) {
  // Must come before the route is registered: at this point a row still "indexing" is left from an
  // earlier run, while later it could be a live upload.
  knowledge::fail_interrupted_documents(ctx.store);
  api.Post("/api/agent/knowledge",
           http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                         const auth::AuthUser& user) { handle_knowledge(ctx, req, res, user); }));
}

}  // namespace velmora::routes
