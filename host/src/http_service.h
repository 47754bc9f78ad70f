// The native HTTP client offered to the page: "fetch" starts a transfer to an allow-listed URL,
// "fetch_send" waits for its response head, "fetch_read_body" hands out the body one chunk per
// call (the transfer is paused while nobody reads, so a body is never buffered whole), and the
// two cancel operations end a transfer early. Redirects are followed here, one hop at a time, and
// every hop is checked against the allow-list before it is requested.
//
// Threads: the operations may be called from any thread; every transfer runs on the service's own
// worker (libcurl multi), and replies are sent from that worker through the Responder. start()
// and stop() belong to the owner's thread. Cookies are shared by all transfers and persisted in
// the cookie file given at construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "allow_list.h"
#include "bridge.h"
#include "cookie_jar.h"

namespace velmora {

inline constexpr std::string_view kDangerRefused = "dangerous settings used but are not enabled";
inline constexpr std::string_view kRequestCancelled = "Request cancelled";

// Body framing: a data chunk is its bytes followed by the flag 0; the end is the single byte 1.
std::string frame_chunk(std::string_view data);
std::string end_chunk();

class HttpService final : public Service {
 public:
  struct Options {
    AllowList allow_list;
    std::filesystem::path cookie_file;  // empty: cookies live only in memory
    int max_redirects = 10;
    std::string user_agent = "VelmoraAgent/0.1.0";
  };

  explicit HttpService(Options options);
  ~HttpService() override;
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  // Loads the cookie jar and starts the worker.
  Status start();
  // Ends every transfer, joins the worker and saves the cookie jar. Idempotent.
  Status stop();

  void call(const Invocation& invocation, const Responder& respond) override;

  void fetch(const Json& args, const Responder& respond);
  void fetch_send(std::uint64_t rid, const Responder& respond);
  void read_body(std::uint64_t rid, const Responder& respond);
  void cancel(std::uint64_t rid, const Responder& respond);
  void cancel_body(std::uint64_t rid, const Responder& respond);

  CookieJar& cookie_jar() { return jar_; }

 private:
  struct Transfer;
  using TransferPtr = std::shared_ptr<Transfer>;

  // A task for the worker; `respond` is answered with an error should the task fail.
  struct Task {
    std::function<void()> work;
    std::optional<Responder> respond;
  };
  void post(std::function<void()> task, std::optional<Responder> respond = std::nullopt);
  void run();
  void run_task(Task& task);
  void guarded(Transfer& t, const std::function<void()>& work);
  std::size_t header_line(Transfer& t, std::string_view line);
  void start_transfer(Transfer& t);
  void release_easy(Transfer& t);
  void on_headers(Transfer& t);
  void on_done(Transfer& t, int code);
  void follow_redirect(Transfer& t);
  void fail_before_response(Transfer& t, std::string message);
  void send_response(Transfer& t);
  void flush(Transfer& t);
  void erase(Transfer& t);

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* user);

  const Options options_;
  CookieJar jar_;
  void* multi_;  // CURLM*, used by the worker only (wakeup excepted)
  std::thread worker_;
  std::mutex mutex_;
  std::vector<Task> tasks_;  // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::atomic<std::uint64_t> next_id_{1};

  // Worker-only state.
  std::map<std::uint64_t, TransferPtr> requests_;
  std::map<std::uint64_t, Transfer*> bodies_;
};

}  // namespace velmora
