#include "data/whole_file_routes.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "data/csv_stream.h"
#include "data/table_build.h"
#include "http/caller.h"
#include "http/file_name.h"
#include "http/http_util.h"
#include "util/crypto.h"

namespace velmora::routes {

namespace {

using nlohmann::json;

constexpr int64_t kChunkBytes = 4 * 1024 * 1024;  // what the page is asked to send per piece
constexpr int64_t kIdleMs = 10 * 60 * 1000;       // an upload nobody continues is dropped

std::string count_text(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

struct Upload {
  std::mutex mutex;
  std::string user_id;
  std::string organisation_id;
  data::SourceRef source;
  int64_t expected_bytes = 0;
  int64_t received = 0;
  int64_t max_rows = 0;
  int64_t last_active = 0;
  int64_t opened_at = 0;
  std::unique_ptr<data::CsvStream> parser;
  std::unique_ptr<data::TableBuild> build;
  std::optional<data::ReplacementGuard> replacing;
  std::string error;
  bool done = false;
};

class Uploads {
 public:
  std::shared_ptr<Upload> add(std::shared_ptr<Upload> upload, std::string& id) {
    std::lock_guard lock(mutex_);
    expire(upload->last_active);
    id = crypto::random_hex(16);
    uploads_[id] = upload;
    return upload;
  }
  std::shared_ptr<Upload> find(const std::string& id, const std::string& user_id) {
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end() || it->second->user_id != user_id) return nullptr;
    return it->second;
  }
  void remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    uploads_.erase(id);
  }

 private:
  void expire(int64_t now) {
    for (auto it = uploads_.begin(); it != uploads_.end();) {
      if (now - it->second->last_active > kIdleMs) {
        it = uploads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Upload>> uploads_;
};

std::string text_of(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

int64_t count_of(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_number_integer() ? it->get<int64_t>() : -1;
}

void refuse_too_large(httplib::Response& res, const std::string& message) {
  http::send_json(res, 413, {{"error", message}, {"message", message}, {"code", "IMPORT_TOO_LARGE"}});
}

}  // namespace

void register_whole_file_routes(httplib::Server& api, ServerContext& ctx) {
  auto uploads = std::make_shared<Uploads>();

  api.Post(
      "/api/data/whole-file",
      http::with_caller(ctx, [&ctx, uploads](const httplib::Request& req, httplib::Response& res,
                                             const auth::AuthUser& user) {
        http::Workspace ws = http::requested_workspace(req, res, ctx, user);
        if (ws.outcome == http::WorkspaceLookup::kRefused) return;
        if (ws.outcome == http::WorkspaceLookup::kNone) {
          http::service_error(res, 400, "Your workspace is not ready yet. Finish onboarding first.", "NO_WORKSPACE");
          return;
        }
        auto body = http::json_body(req, res, http::Dialect::kService);
        if (!body) return;
        std::string integration_id = text_of(*body, "integrationId");
        std::string endpoint_id = text_of(*body, "endpointId");
        std::string name = text_of(*body, "sourceName");
        int64_t bytes = count_of(*body, "bytes");
        int64_t rows = count_of(*body, "rows");
        if (integration_id.empty() || integration_id.size() > 200 || endpoint_id.size() > 1000 || bytes < 0) {
          http::service_error(res, 400, "integrationId, endpointId and bytes are required", "BAD_REQUEST");
          return;
        }
        if (!name.empty() && !http::check_file_name(name, res)) return;
        const ServerConfig& config = ctx.config;
        if (bytes > config.max_import_bytes) {
          refuse_too_large(res, "This file is " + count_text(bytes / (1024 * 1024)) + " MB; Velmora reads at most " +
                                    count_text(config.max_import_bytes / (1024 * 1024)) +
                                    " MB of one file. The stored rows are used instead.");
          return;
        }
        if (rows > config.max_import_rows) {
          refuse_too_large(res, "This file has " + count_text(rows) + " rows; Velmora reads at most " +
                                    count_text(config.max_import_rows) +
                                    " rows of one file. The stored rows are used instead.");
          return;
        }
        auto upload = std::make_shared<Upload>();
        upload->user_id = user.id;
        upload->organisation_id = ws.organisation_id;
        upload->source = {
            "src:integration:" + integration_id, name.empty() ? integration_id : name, {{integration_id, endpoint_id}}};
        upload->expected_bytes = bytes;
        upload->max_rows = config.max_import_rows;
        upload->last_active = ctx.now();
        upload->opened_at = upload->last_active;
        if (body->value("replace", false)) upload->replacing.emplace(ws.organisation_id, upload->source.key);
        Upload* raw = upload.get();
        db::Database* database = &ctx.store.database;
        upload->parser = std::make_unique<data::CsvStream>([raw, database](std::vector<std::string>& cells) {
          if (!raw->build) {
            raw->build = std::make_unique<data::TableBuild>(*database, raw->organisation_id, raw->source, cells);
            return true;
          }
          if (raw->build->rows() >= raw->max_rows) {
            raw->error = "The file has more than " + count_text(raw->max_rows) +
                         " rows; Velmora reads at most that many rows of one file. The stored rows are used instead.";
            return false;
          }
          raw->build->add_row(cells);
          return true;
        });
        std::string id;
        uploads->add(upload, id);
        http::send_json(res, 201,
                        {{"uploadId", id},
                         {"chunkBytes", kChunkBytes},
                         {"maxRows", config.max_import_rows},
                         {"maxBytes", config.max_import_bytes}});
      }));

  api.Put(R"(/api/data/whole-file/([0-9a-f]+))",
          http::with_caller(
              ctx, [&ctx, uploads](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
                std::string id = req.matches[1];
                auto upload = uploads->find(id, user.id);
                if (!upload) {
                  http::service_error(res, 404, "This upload is no longer open. Send the file again.", "NOT_FOUND");
                  return;
                }
                std::lock_guard lock(upload->mutex);
                int64_t offset = req.has_param("offset") ? std::atoll(req.get_param_value("offset").c_str()) : -1;
                if (offset != upload->received) {
                  http::send_json(res, 409,
                                  {{"error", "This piece does not follow the last one received."},
                                   {"message", "This piece does not follow the last one received."},
                                   {"code", "OUT_OF_ORDER"},
                                   {"received", upload->received}});
                  return;
                }
                if (upload->received + static_cast<int64_t>(req.body.size()) > ctx.config.max_import_bytes) {
                  uploads->remove(id);
                  refuse_too_large(
                      res, "The file is larger than " + count_text(ctx.config.max_import_bytes / (1024 * 1024)) +
                               " MB; Velmora reads at most that much of one file. The stored rows are used instead.");
                  return;
                }
                upload->last_active = ctx.now();
                bool ok = upload->parser->feed(req.body);
                upload->received += static_cast<int64_t>(req.body.size());
                if (!ok) {
                  std::string message = !upload->parser->error().empty() ? upload->parser->error() : upload->error;
                  uploads->remove(id);
                  if (message.rfind("The file has more than", 0) == 0) {
                    refuse_too_large(res, message);
                  } else {
                    http::service_error(res, 422, message, "UNREADABLE_FILE");
                  }
                  return;
                }
                http::send_json(res, 200,
                                {{"received", upload->received}, {"rows", upload->build ? upload->build->rows() : 0}});
              }));

  api.Post(R"(/api/data/whole-file/([0-9a-f]+)/finish)",
           http::with_caller(ctx, [&ctx, uploads](const httplib::Request& req, httplib::Response& res,
                                                  const auth::AuthUser& user) {
             std::string id = req.matches[1];
             auto upload = uploads->find(id, user.id);
             if (!upload) {
               http::service_error(res, 404, "This upload is no longer open. Send the file again.", "NOT_FOUND");
               return;
             }
             std::lock_guard lock(upload->mutex);
             uploads->remove(id);
             if (!upload->parser->finish()) {
               std::string message = !upload->parser->error().empty() ? upload->parser->error() : upload->error;
               http::service_error(res, 422, message, "UNREADABLE_FILE");
               return;
             }
             if (!upload->build || upload->build->rows() == 0) {
               http::service_error(res, 422, "The file has no data rows.", "UNREADABLE_FILE");
               return;
             }
             // A file imported again: the earlier import's stored rows give way to the new ones.
             if (upload->replacing) {
               data::remove_rows(ctx.store.database, upload->organisation_id, upload->source, upload->opened_at, true);
             }
             auto table = upload->build->commit(true);
             if (!table) {
               http::service_error(res, 409, "This source has no stored rows any more; import the file again.",
                                   "NO_SOURCE");
               return;
             }
             http::send_json(res, 200,
                             {{"rows", table->row_count},
                              {"columns", static_cast<int64_t>(table->columns.size())},
                              {"wholeFile", true}});
           }));

  api.Delete(R"(/api/data/whole-file/([0-9a-f]+))",
             http::with_caller(
                 ctx, [&ctx, uploads](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
                   std::string id = req.matches[1];
                   auto upload = uploads->find(id, user.id);
                   if (upload) uploads->remove(id);
                   // The unfinished table goes with the last holder of the upload.
                   http::send_json(res, 200, {{"cancelled", upload != nullptr}});
                 }));

  api.Get("/api/data/counts", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                            const auth::AuthUser& user) {
            http::Workspace ws = http::requested_workspace(req, res, ctx, user);
            if (ws.outcome == http::WorkspaceLookup::kRefused) return;
            json keys = json::array();
            json whole = json::array();
            if (ws.outcome == http::WorkspaceLookup::kFound) {
              data::RecordCounts counts = data::record_counts(ctx.store.database, ws.organisation_id);
              for (const auto& key : counts.keys) {
                keys.push_back({{"integrationId", key.integration_id},
                                {"endpointId", key.endpoint_id},
                                {"count", key.count},
                                {"syncedAt", key.synced_at}});
              }
              for (const auto& table : counts.whole_files) {
                whole.push_back({{"sourceKey", table.source_key}, {"rows", table.rows}});
              }
            }
            http::send_json(res, 200, {{"counts", keys}, {"wholeFiles", whole}});
          }));
}

}  // namespace velmora::routes
