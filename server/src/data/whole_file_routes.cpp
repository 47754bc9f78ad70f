/*
 * Takes a CSV file in pieces over HTTP and turns it into a typed table while it is still arriving.
 * The opening request sets up a parser whose row callback feeds a table build, and starts the
 * upload's reader thread. Later requests check the offset and queue bytes for that thread;
 * finishing drains the queue, joins the thread and commits. Open uploads sit in a map shared by
 * the handlers, and whoever drops the last reference triggers the clean-up. Two locks split the
 * work: one lets a single request act on an upload, the other guards the queue between request and
 * reader.
 */
#include "data/whole_file_routes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
// Counted from the opening or the last piece that came in order; the sweep runs every 30 seconds,
// so an upload can outlive this by about that long.
constexpr int64_t kIdleMs = 10 * 60 * 1000;       // an upload nobody continues is dropped

// Groups digits by threes from the right: in "1234567" a comma goes in where 6 and 3 digits
// remain, giving "1,234,567". Meant for counts of zero or more.
std::string count_text(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// One file being sent. Pieces are read by a thread of the upload's own, so the next piece
// arrives while the last one is parsed, typed and written; at most kWaitingPieces wait.
struct Upload {
  // With the piece being parsed, the reader holds up to three pieces, about 12 MiB when the page
  // keeps to kChunkBytes.
  static constexpr std::size_t kWaitingPieces = 2;

  // The database is kept by reference and used again in the destructor, so it must outlive every
  // upload.
  Upload(db::Database& database) : database(database) {}
  ~Upload() {
    // The reader works on this object's parser and build, so it must have ended before either is
    // destroyed; destroying a std::thread that is still joinable would also end the process.
    stop_reading(true);
    build.reset();  // the unfinished table goes with it
    // A replacing import that did not finish: its rows give way, the earlier source answers again.
    if (replacing && !finished) {
      // Destructors are noexcept: an exception leaving this one would end the process.
      try {
        data::withdraw_replacement(database, organisation_id, source, opened_at);
      } catch (...) {
        // the next import of the file replaces them
      }
    }
  }

  // Call only once `parser` is set, as the thread uses it without checking.
  void start_reading() {
    reader = std::thread([this] {
      data::yield_to_requests();
      read_pieces();
    });
  }

  // Hands a piece to the reader; false once the read has failed (error() says why).
  bool hand_over(std::string piece) {
    std::unique_lock lock(queue_mutex);
    // This wait slows the sender to the pace of the reader. `failed` is part of the condition
    // because a reader that has given up makes no more room.
    room.wait(lock, [&] { return pieces.size() < kWaitingPieces || failed; });
    if (failed) return false;
    pieces.push_back(std::move(piece));
    work.notify_one();
    return true;
  }

  // Waits until every piece is read (or, `cancel`, drops those not read yet) and ends the reader.
  void stop_reading(bool cancel) {
    {
      std::lock_guard lock(queue_mutex);
      // Closing alone leaves the queue in place, so the reader still works through it before it
      // ends.
      closed = true;
      if (cancel) {
        // Clearing the queue does not stop the piece in hand; the row callback sees this flag and
        // breaks off at its next row.
        cancelled = true;
        pieces.clear();
      }
    }
    work.notify_one();
    // The check makes a second call harmless: the destructor calls this again after a finish or a
    // failed piece has already joined the thread.
    if (reader.joinable()) reader.join();
  }

  bool has_failed() {
    std::lock_guard lock(queue_mutex);
    return failed;
  }

  // Neither text is guarded by a lock, so call this only after stop_reading() has joined the
  // reader. The parser's own message goes first; limit_error covers the row limit and storage
  // exceptions.
  std::string error() const { return !parser->error().empty() ? parser->error() : limit_error; }

  void read_pieces() {
    std::unique_lock lock(queue_mutex);
    for (;;) {
      work.wait(lock, [&] { return closed || !pieces.empty(); });
      // An empty queue after the wait means `closed` is set, so the thread ends only when nothing
      // is left to read.
      if (pieces.empty()) return;
      std::string piece = std::move(pieces.front());
      pieces.pop_front();
      // Parsing runs without the lock, so a request can queue the next piece meanwhile.
      lock.unlock();
      bool ok = false;
      // An exception leaving a thread's function would end the process; here it leaves `ok` false
      // and counts as a failed read.
      try {
        ok = parser->feed(piece);
      } catch (const std::exception& e) {
        limit_error = "The file could not be stored: " + std::string(e.what());
      }
      lock.lock();
      if (!ok) {
        failed = true;
        pieces.clear();
      }
      // Wakes a waiting hand_over() in both cases: a place is free, or the read has failed and it
      // must return false.
      room.notify_all();
      if (failed) return;
    }
  }

  db::Database& database;
  std::mutex mutex;  // one request at a time
  std::string user_id;
  std::string organisation_id;
  data::SourceRef source;
  int64_t expected_bytes = 0;
  int64_t received = 0;
  int64_t max_rows = 0;
  // Atomic because requests write it under the upload's mutex while the sweep reads it under the
  // map's.
  std::atomic<int64_t> last_active{0};
  // The same value goes to the calls that begin, end and withdraw a replacement, so it must not
  // change after opening.
  int64_t opened_at = 0;
  // Written by the reader and read by the answers to pieces; it trails the bytes received while
  // pieces wait.
  std::atomic<int64_t> rows{0};
  std::unique_ptr<data::CsvStream> parser;
  std::unique_ptr<data::TableBuild> build;
  // Also serves as the mark of a replacing import. Members go after the destructor's body, so the
  // guard is still held during the withdrawal.
  std::optional<data::ReplacementGuard> replacing;
  std::string limit_error;
  // Once set, the destructor no longer withdraws a replacing import's rows.
  bool finished = false;

  std::mutex queue_mutex;
  std::condition_variable work, room;
  std::deque<std::string> pieces;
  bool closed = false;
  // Atomic because the row callback reads it without holding queue_mutex.
  std::atomic<bool> cancelled{false};
  bool failed = false;
  std::thread reader;
};

// The open uploads; one left alone for kIdleMs is dropped (a replacing one gives way to the
// source as it was), checked by a thread of its own.
class Uploads {
 public:
  explicit Uploads(std::function<int64_t()> now) : now_(std::move(now)) {
    sweeper_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      // The wait gives false on each 30-second timeout, which runs a sweep, and true once
      // stopping_ is set, which ends the thread at once.
      while (!stop_signal_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; })) {
        std::vector<std::shared_ptr<Upload>> idle = take_idle(now_());
        lock.unlock();
        idle.clear();  // each ends outside the lock
        lock.lock();
      }
    });
  }
  ~Uploads() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_signal_.notify_all();
    sweeper_.join();
    // Swapped out and destroyed after the lock is released, since ending an upload can mean
    // joining its reader and writing to the database.
    std::map<std::string, std::shared_ptr<Upload>> open;
    {
      std::lock_guard lock(mutex_);
      open.swap(uploads_);
    }
  }
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  std::string add(std::shared_ptr<Upload> upload) {
    // Declared before the lock so that it is destroyed after the unlock: ending idle uploads can
    // take long and would hold up every other lookup.
    std::vector<std::shared_ptr<Upload>> idle;
    std::lock_guard lock(mutex_);
    idle = take_idle(upload->last_active);
    std::string id = crypto::random_hex(16);
    // The id must stay lower-case hex, as the route patterns match nothing else.
    uploads_[id] = std::move(upload);
    return id;
  }
  // Another user's upload looks just like an unknown id. The returned pointer keeps the upload
  // alive for the request even if the sweep takes it from the map meanwhile.
  std::shared_ptr<Upload> find(const std::string& id, const std::string& user_id) {
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end() || it->second->user_id != user_id) return nullptr;
    return it->second;
  }
  void remove(const std::string& id) {
    // Outlives the lock for the same reason as in add(). An upload still used by a request lives
    // on until that request lets go.
    std::shared_ptr<Upload> gone;
    std::lock_guard lock(mutex_);
    auto it = uploads_.find(id);
    if (it == uploads_.end()) return;
    gone = std::move(it->second);
    uploads_.erase(it);
  }

 private:
  // Under the lock; the caller lets them go after unlocking.
  std::vector<std::shared_ptr<Upload>> take_idle(int64_t now) {
    std::vector<std::shared_ptr<Upload>> idle;
    for (auto it = uploads_.begin(); it != uploads_.end();) {
      // Strictly more than the limit: an upload idle for exactly ten minutes stays.
      if (now - it->second->last_active > kIdleMs) {
        idle.push_back(std::move(it->second));
        it = uploads_.erase(it);
      } else {
        ++it;
      }
    }
    return idle;
  }
  std::function<int64_t()> now_;
  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<Upload>> uploads_;
  std::thread sweeper_;
};

std::string text_of(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// Gives -1 for a missing field or one that is no whole number; callers must treat that as "not
// stated".
int64_t count_of(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_number_integer() ? it->get<int64_t>() : -1;
}

void refuse_too_large(httplib::Response& res, const std::string& message) {
  http::send_json(res, 413, {{"error", message}, {"message", message}, {"code", "IMPORT_TOO_LARGE"}});
}

}  // namespace

void register_whole_file_routes(httplib::Server& api, ServerContext& ctx) {
  // Tables a stopped server was building, or had replaced but not dropped yet, never answer: gone
  // before any request is served.
  data::drop_uncatalogued_tables(ctx.store.database);
  // Files a stopped server was importing again in place of their source: the source as it was.
  data::withdraw_unfinished_replacements(ctx.store.database);
  // The sweep thread calls the clock through `ctx`, so the context must outlive the registered
  // handlers.
  auto uploads = std::make_shared<Uploads>([&ctx] { return ctx.now(); });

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
        // A missing byte count reads as -1 and is refused here, while a missing row count is let
        // through.
        if (integration_id.empty() || integration_id.size() > 200 || endpoint_id.size() > 1000 || bytes < 0) {
          http::service_error(res, 400, "integrationId, endpointId and bytes are required", "BAD_REQUEST");
          return;
        }
        if (!name.empty() && !http::check_file_name(name, res)) return;
        const ServerConfig& config = ctx.config;
        // This is only the size the page states; the bytes that really arrive are counted again
        // with each piece.
        if (bytes > config.max_import_bytes) {
          refuse_too_large(res, "This file is " + count_text(bytes / (1024 * 1024)) + " MB; Velmora reads at most " +
                                    count_text(config.max_import_bytes / (1024 * 1024)) +
                                    " MB of one file. The stored rows are used instead.");
          return;
        }
        // An unstated count of -1 passes; the row callback below enforces the limit on the rows
        // actually read.
        if (rows > config.max_import_rows) {
          refuse_too_large(res, "This file has " + count_text(rows) + " rows; Velmora reads at most " +
                                    count_text(config.max_import_rows) +
                                    " rows of one file. The stored rows are used instead.");
          return;
        }
        auto upload = std::make_shared<Upload>(ctx.store.database);
        upload->user_id = user.id;
        upload->organisation_id = ws.organisation_id;
        upload->source = {
            "src:integration:" + integration_id, name.empty() ? integration_id : name, {{integration_id, endpoint_id}}};
        upload->expected_bytes = bytes;
        upload->max_rows = config.max_import_rows;
        upload->last_active = ctx.now();
        upload->opened_at = upload->last_active;
        if (body->value("replace", false)) {
          // Set before the replacement begins, so that if anything from there on throws, the
          // upload's destructor withdraws it.
          upload->replacing.emplace(ws.organisation_id, upload->source.key);
          data::begin_replacement(ctx.store.database, ws.organisation_id, upload->source, upload->opened_at);
        }
        // A plain pointer, because the parser belongs to the upload: a shared one in its callback
        // would form a cycle and the upload would never be freed.
        Upload* raw = upload.get();
        db::Database* database = &ctx.store.database;
        upload->parser = std::make_unique<data::CsvStream>([raw, database](std::vector<std::string>& cells) {
          if (raw->cancelled) return false;
          // The first row supplies the column names and is not counted as a data row.
          if (!raw->build) {
            raw->build = std::make_unique<data::TableBuild>(*database, raw->organisation_id, raw->source, cells);
            return true;
          }
          // Tested before adding: with a limit of 3, the fourth data row stops the read.
          if (raw->build->rows() >= raw->max_rows) {
            // refuse_read recognises this message by its opening words to answer 413, so change
            // both together.
            raw->limit_error = "The file has more than " + count_text(raw->max_rows) +
                               " rows; Velmora reads at most that many rows of one file. The stored rows are used "
                               "instead.";
            return false;
          }
          raw->build->add_row(cells);
          raw->rows = raw->build->rows();
          return true;
        });
        // Comes after the parser is set and before the upload can be found, so no piece meets an
        // upload without a reader.
        upload->start_reading();
        std::string id = uploads->add(upload);
        http::send_json(res, 201,
                        {{"uploadId", id},
                         {"chunkBytes", kChunkBytes},
                         {"maxRows", config.max_import_rows},
                         {"maxBytes", config.max_import_bytes}});
      }));

  // The answer to a failed read: 413 past the row limit, else 422 with what is wrong.
  auto refuse_read = [](httplib::Response& res, const std::string& message) {
    if (message.rfind("The file has more than", 0) == 0) {
      refuse_too_large(res, message);
    } else {
      http::service_error(res, 422, message, "UNREADABLE_FILE");
    }
  };

  api.Put(R"(/api/data/whole-file/([0-9a-f]+))",
          http::with_caller(ctx, [&ctx, uploads, refuse_read](const httplib::Request& req, httplib::Response& res,
                                                              const auth::AuthUser& user) {
            std::string id = req.matches[1];
            auto upload = uploads->find(id, user.id);
            if (!upload) {
              http::service_error(res, 404, "This upload is no longer open. Send the file again.", "NOT_FOUND");
              return;
            }
            // Keeps the offset check and the update of `received` together. Declared after
            // `upload`, so the mutex is unlocked before the last reference can go.
            std::lock_guard lock(upload->mutex);
            int64_t offset = req.has_param("offset") ? std::atoll(req.get_param_value("offset").c_str()) : -1;
            // A missing offset is -1 and never matches. If the answer to a first 4194304-byte
            // piece was lost and it is sent again at 0, it is refused with received 4194304, so it
            // is not read twice and the page knows where to go on.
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
            // Set before hand_over(), which may block; a piece out of order does not extend the
            // upload's life.
            upload->last_active = ctx.now();
            // False may stem from an earlier piece, as parsing lags behind; an error in the last
            // pieces shows only at the finish.
            if (!upload->hand_over(req.body)) {
              // Joins the reader first, so that error() can be read without a lock.
              upload->stop_reading(false);
              std::string message = upload->error();
              uploads->remove(id);
              refuse_read(res, message);
              return;
            }
            // Counts bytes accepted into the queue, not bytes parsed.
            upload->received += static_cast<int64_t>(req.body.size());
            http::send_json(res, 200, {{"received", upload->received}, {"rows", upload->rows.load()}});
          }));

  api.Post(R"(/api/data/whole-file/([0-9a-f]+)/finish)",
           http::with_caller(ctx, [&ctx, uploads, refuse_read](const httplib::Request& req, httplib::Response& res,
                                                               const auth::AuthUser& user) {
             std::string id = req.matches[1];
             auto upload = uploads->find(id, user.id);
             if (!upload) {
               http::service_error(res, 404, "This upload is no longer open. Send the file again.", "NOT_FOUND");
               return;
             }
             std::lock_guard lock(upload->mutex);
             // Taken out first, so a repeated finish finds nothing, and every early return below
             // drops the upload with its unfinished table.
             uploads->remove(id);
             // Blocks until all waiting pieces are parsed; after that this thread may use the
             // parser and the build itself.
             upload->stop_reading(false);
             if (upload->has_failed() || !upload->parser->finish()) {
               refuse_read(res, upload->error());
               return;
             }
             // No build means not even a header row was read; zero rows means a header alone.
             if (!upload->build || upload->build->rows() == 0) {
               http::service_error(res, 422, "The file has no data rows.", "UNREADABLE_FILE");
               return;
             }
             // A file imported again: the earlier import's stored rows give way to the new ones.
             if (upload->replacing) {
               data::end_replacement(ctx.store.database, upload->organisation_id, upload->source, upload->opened_at);
               // Set only after end_replacement() returns: if that throws, the destructor still
               // withdraws the new rows.
               upload->finished = true;  // from here the new import's rows are the source's, whatever follows
             }
             auto table = upload->build->commit(true);
             if (!table) {
               http::service_error(res, 409, "This source has no stored rows any more; import the file again.",
                                   "NO_SOURCE");
               return;
             }
             upload->finished = true;
             http::send_json(res, 200,
                             {{"rows", table->row_count},
                              {"columns", static_cast<int64_t>(table->columns.size())},
                              {"wholeFile", true}});
           }));

  api.Delete(R"(/api/data/whole-file/([0-9a-f]+))",
             http::with_caller(
                 ctx, [uploads](const httplib::Request& req, httplib::Response& res, const auth::AuthUser& user) {
                   std::string id = req.matches[1];
                   auto upload = uploads->find(id, user.id);
                   // An unknown or already ended upload still gets 200, with "cancelled" false, so
                   // cancelling twice does no harm.
                   bool found = upload != nullptr;
                   if (found) uploads->remove(id);
                   // The unfinished table, and a replacing import's new rows, go with the last
                   // holder of the upload: here, unless a request of it is still running.
                   upload.reset();
                   // If this was the last holder, the reader has ended and the clean-up has run
                   // before the page gets its answer.
                   http::send_json(res, 200, {{"cancelled", found}});
                 }));

  api.Get("/api/data/counts", http::with_caller(ctx, [&ctx](const httplib::Request& req, httplib::Response& res,
                                                            const auth::AuthUser& user) {
            http::Workspace ws = http::requested_workspace(req, res, ctx, user);
            if (ws.outcome == http::WorkspaceLookup::kRefused) return;
            json keys = json::array();
            json whole = json::array();
            // A user without a workspace gets two empty lists rather than the 400 that opening an
            // upload gives.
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
