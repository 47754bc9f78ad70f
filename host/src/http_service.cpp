/*
 * Runs the page's HTTP requests on one worker thread that drives a libcurl multi handle. fetch
 * checks arguments and address on the calling thread and answers with a request handle; the other
 * operations are posted as tasks, so the maps and the transfers in them are worked on by the
 * worker alone. fetch_send trades the request handle for the response record and a body handle,
 * and reads then drain the body until an end mark or an error erases the transfer. Redirects are
 * followed here, one checked hop at a time, and not by libcurl.
 */
#include "http_service.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "text.h"

namespace velmora {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What one read hands the page at most, and what is read ahead while nobody reads; the transfer
// pauses once either is reached, so a body is never held whole.
constexpr std::size_t kChunkCap = 2 << 20;
// 2 << 20 is 2 MiB. The size is tested before a piece is appended, so a chunk may pass the limit
// by one delivery from libcurl.
constexpr std::size_t kReadAhead = 2 << 20;

// Methods and header names go into the request as they are, so a blank, a colon or a line break in
// one would change its structure.
bool is_token(std::string_view s) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || kExtra.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// A line break would start another header line, and a NUL would cut the value short, as libcurl
// receives the line as a C string.
bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// `name` must be given in lower case; only the stored name is folded. The same holds for
// drop_header.
bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == name; });
}

void drop_header(HeaderList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return lower(h.first) == name; });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Statuses whose response never has a body, so the page never reads one.
bool is_null_body(long status) {
  return status == 101 || status == 103 || status == 204 || status == 205 || status == 304;
}

std::string canonical_reason(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// A missing or null list means no headers. Order and repeated names are kept, so a page can send
// the same header twice.
HeaderList parse_headers(const Json& cfg) {
  HeaderList out;
  auto it = cfg.find("headers");
  if (it == cfg.end() || it->is_null()) return out;
  if (!it->is_array()) throw ArgumentError("`headers` must be a list of [name, value] pairs");
  for (const Json& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      throw ArgumentError("`headers` must be a list of [name, value] pairs");
    }
    std::string name = pair[0].get<std::string>();
    std::string value = pair[1].get<std::string>();
    if (!is_token(name)) throw ArgumentError("invalid header name");
    if (!is_header_value(value)) throw ArgumentError("invalid value for header " + name);
    // Framing headers are libcurl's to write; a page-given length could disagree with the body.
    std::string key = lower(name);
    if (key == "content-length" || key == "transfer-encoding" || key == "connection" || key == "host") continue;
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// No body and an empty body are different results: null gives nullopt, while an empty list gives
// an empty string that start_transfer still sends as a body of length 0.
std::optional<std::string> parse_body(const Json& cfg) {
  auto it = cfg.find("data");
  if (it == cfg.end() || it->is_null()) return std::nullopt;
  if (it->is_binary()) return std::string(it->get_binary().begin(), it->get_binary().end());
  if (!it->is_array()) throw ArgumentError("`data` must be a list of bytes or null");
  std::string out;
  out.reserve(it->size());
  for (const Json& b : *it) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      throw ArgumentError("`data` must hold integers from 0 to 255");
    }
    out.push_back(static_cast<char>(b.get<int>()));
  }
  return out;
}

// Values are capped at 1,000,000,000, which fits a 32-bit long. Null counts as not given and takes
// the fallback, while a negative number or a fraction is an error.
long optional_count(const Json& cfg, std::string_view name, long fallback) {
  auto it = cfg.find(name);
  if (it == cfg.end() || it->is_null()) return fallback;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    throw ArgumentError("`" + std::string(name) + "` must be a non-negative integer");
  }
  return static_cast<long>(std::min<std::int64_t>(it->get<std::int64_t>(), 1'000'000'000));
}

// An explicit null counts as absent, so a page may send an unused setting as null without being
// refused.
bool present(const Json& cfg, std::string_view name) {
  auto it = cfg.find(name);
  return it != cfg.end() && !it->is_null();
}

}  // namespace

// The last byte tells the page what it got: 0 follows data, while a lone 1 is the end. "abc"
// therefore travels as four bytes.
std::string frame_chunk(std::string_view data) {
  std::string out(data);
  out.push_back('\0');
  return out;
}

std::string end_chunk() { return std::string(1, '\x01'); }

// One request from fetch to its last read, across all redirect hops. requests_ owns it; bodies_
// and libcurl hold plain pointers to it, so it must not move and must leave both before it is
// destroyed.
struct HttpService::Transfer {
  HttpService* owner = nullptr;
  std::uint64_t id = 0;
  // Zero until send_response assigns one; erase takes zero to mean that bodies_ has no entry.
  std::uint64_t body_id = 0;

  std::string method;
  HeaderList headers;
  std::optional<std::string> data;
  UrlHandle url;
  long redirects_left = 0;
  bool redirects_allowed = true;
  long connect_timeout_ms = 30000;

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl writes here for as long as the easy handle lives, so the buffer has to be part of the
  // transfer.
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The response being received (reset on every hop).
  long status = 0;
  std::string status_text;
  HeaderList response_headers;
  std::string location;
  // Set by header_line when it stops a hop at a redirect; on_done then starts the next hop instead
  // of reporting an error.
  bool follow = false;

  bool headers_done = false;
  bool sent = false;      // the response record went to the page
  bool finished = false;  // the transfer ended (failure says how)
  bool cancelled = false;
  bool paused = false;
  std::string failure;
  std::string callback_failure;  // why a libcurl callback ended the transfer

  // At most one fetch_send and one read wait at a time. Each is moved out with std::exchange when
  // answered, so an empty optional means nobody is waiting.
  std::optional<Responder> send_waiter;
  std::optional<Responder> read_waiter;
  std::string chunk;
};

HttpService::HttpService(Options options) : options_(std::move(options)) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
}

// stop joins the worker, which takes its easy handles off the multi handle before it ends; that
// has to happen before the multi handle is cleaned up.
HttpService::~HttpService() {
  (void)stop();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// The cookies are loaded before the worker exists, because nothing may use the share meanwhile. A
// failed load leaves the worker unstarted.
Status HttpService::start() {
  if (!options_.cookie_file.empty()) {
    Status loaded = jar_.load(options_.cookie_file);
    if (!loaded) return loaded;
  }
  worker_ = std::thread([this] { run(); });
  return ok_status();
}

// A second call finds no joinable thread and returns at once, so the destructor may call this
// after an explicit stop. Saving waits for the join, when no transfer uses the share any more.
Status HttpService::stop() {
  if (!worker_.joinable()) return ok_status();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  worker_.join();
  if (options_.cookie_file.empty()) return ok_status();
  Status saved = jar_.save(options_.cookie_file);
  if (!saved) spdlog::error("http: {}", saved.error());
  return saved;
}

// Queues work for the worker and wakes it from its poll. `respond` is a second copy of the task's
// responder, kept so that run_task can still answer when the task throws.
void HttpService::post(std::function<void()> task, std::optional<Responder> respond) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the task's responders answer as they are destroyed
    tasks_.push_back(Task{std::move(task), std::move(respond)});
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpService::call(const Invocation& inv, const Responder& respond) {
  const std::string& op = inv.operation;
  if (op == "fetch") return fetch(inv.args, respond);
  // Every operation but fetch needs a handle, so a missing "rid" throws here even when the
  // operation is unknown.
  std::uint64_t rid = require_handle(inv.args, "rid");
  if (op == "fetch_send") return fetch_send(rid, respond);
  if (op == "fetch_read_body") return read_body(rid, respond);
  if (op == "fetch_cancel") return cancel(rid, respond);
  if (op == "fetch_cancel_body") return cancel_body(rid, respond);
  respond.reject(not_supported_text(respond.command()), 501);
}

// Everything that can be refused is refused here, before an id exists, so a bad request leaves
// nothing behind in requests_. Argument errors are thrown to the bridge; a refused address is
// answered directly.
void HttpService::fetch(const Json& args, const Responder& respond) {
  const Json& cfg = require_field(args, "clientConfig");
  if (!cfg.is_object()) throw ArgumentError("`clientConfig` must be an object");
  if (present(cfg, "danger")) return respond.reject(kDangerRefused);
  if (present(cfg, "proxy")) return respond.reject("proxy settings are not supported");

  auto t = std::make_shared<Transfer>();
  t->owner = this;
  t->method = require_string(cfg, "method");
  if (!is_token(t->method)) throw ArgumentError("invalid method");
  std::string url = require_string(cfg, "url");
  t->headers = parse_headers(cfg);
  t->data = parse_body(cfg);
  long limit = optional_count(cfg, "maxRedirections", options_.max_redirects);
  t->redirects_left = limit;
  // A limit of 0 means that redirects are not followed and the page gets the 3xx response itself.
  // Running out of a larger limit is an error instead.
  t->redirects_allowed = limit > 0;
  t->connect_timeout_ms = optional_count(cfg, "connectTimeout", t->connect_timeout_ms);

  Result<UrlHandle> checked = options_.allow_list.check(url);
  if (!checked) {
    spdlog::warn("http: {} refused (not on the allow-list)", t->method);
    return respond.reject(checked.error());
  }
  t->url = std::move(checked.value());
  t->id = next_id_++;
  std::uint64_t id = t->id;
  // Queued before the page learns the id, so the transfer is already in requests_ when a later
  // fetch_send for it runs. The captured shared pointer keeps it alive until then.
  post([this, t] {
    requests_[t->id] = t;
    guarded(*t, [&] { start_transfer(*t); });
  });
  respond.resolve(id);
}

// Answers at once when the outcome is known and otherwise leaves the responder for on_headers,
// fail_before_response or cancel. A cancelled or failed transfer stays in the map until this call
// reports it, and is then erased.
void HttpService::fetch_send(std::uint64_t rid, const Responder& respond) {
  post(
      [this, rid, respond] {
        auto it = requests_.find(rid);
        if (it == requests_.end()) return respond.reject("unknown request handle " + std::to_string(rid));
        Transfer& t = *it->second;
        if (t.cancelled) {
          respond.reject(kRequestCancelled);
          return erase(t);
        }
        if (t.sent) return respond.reject("the response of request " + std::to_string(rid) + " was already sent");
        if (t.send_waiter) return respond.reject("a fetch_send is already waiting for request " + std::to_string(rid));
        // A failure after the headers does not count here: the page still gets its response, and
        // the read that reaches the failure is rejected.
        if (!t.headers_done && !t.failure.empty()) {
          respond.reject(t.failure);
          return erase(t);
        }
        // Set even when the headers are already in, because send_response answers through this
        // field.
        t.send_waiter = respond;
        if (t.headers_done) send_response(t);
      },
      respond);
}

void HttpService::read_body(std::uint64_t rid, const Responder& respond) {
  post(
      [this, rid, respond] {
        auto it = bodies_.find(rid);
        if (it == bodies_.end()) return respond.reject("unknown body handle " + std::to_string(rid));
        Transfer& t = *it->second;
        if (t.read_waiter) return respond.reject("a read is already waiting for body " + std::to_string(rid));
        t.read_waiter = respond;
        // What was read ahead goes at once; otherwise the worker's next perform fills the chunk and
        // the flush after it answers.
        if (!t.chunk.empty()) flush(t);
        // The transfer is still valid here, since flush erases nothing when it had a chunk to hand
        // over. The flag is cleared first because the callback may pause the transfer again during
        // the call.
        if (t.paused && t.easy) {
          t.paused = false;
          curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may call body_callback before it returns
        }
      },
      respond);
}

// Ends the transfer at once, whatever its stage, and rejects whoever waits on it. The cancel
// itself is answered last, after those rejections.
void HttpService::cancel(std::uint64_t rid, const Responder& respond) {
  post(
      [this, rid, respond] {
        auto it = requests_.find(rid);
        if (it == requests_.end()) return respond.reject("unknown request handle " + std::to_string(rid));
        Transfer& t = *it->second;
        // True while no fetch_send has been seen. The entry then stays, marked as cancelled, for
        // that call to find; otherwise its page would be told that the handle is unknown.
        bool keep_for_send = !t.sent && !t.send_waiter;
        t.cancelled = true;
        release_easy(t);
        if (t.send_waiter) std::exchange(t.send_waiter, std::nullopt)->reject(kRequestCancelled);
        if (t.read_waiter) std::exchange(t.read_waiter, std::nullopt)->reject(kRequestCancelled);
        // A fetch_send that has not come yet still learns of the cancellation.
        if (!keep_for_send) erase(t);
        respond.resolve(nullptr);
      },
      respond);
}

// Needs no entry kept for later, since a body handle exists only after fetch_send was answered.
// erase also drops the connection's handle, so the rest of the body is not received.
void HttpService::cancel_body(std::uint64_t rid, const Responder& respond) {
  post(
      [this, rid, respond] {
        auto it = bodies_.find(rid);
        if (it == bodies_.end()) return respond.reject("unknown body handle " + std::to_string(rid));
        Transfer& t = *it->second;
        t.cancelled = true;
        if (t.read_waiter) std::exchange(t.read_waiter, std::nullopt)->reject(kRequestCancelled);
        erase(t);
        respond.resolve(nullptr);
      },
      respond);
}

void HttpService::run_task(Task& task) {
  try {
    task.work();
  } catch (const std::exception& e) {
    spdlog::error("http: an operation failed: {}", e.what());
    // Harmless if the task had already answered before it threw, because copies of a responder
    // share one state and the first answer wins.
    if (task.respond) task.respond->reject(std::string("the HTTP client failed: ") + e.what(), 500);
  } catch (...) {
    spdlog::error("http: an operation failed");
    if (task.respond) task.respond->reject("the HTTP client failed", 500);
  }
}

// The worker's boundary for one transfer's work: whatever goes wrong ends that transfer with an
// error its waiters are told of, and the worker goes on with the others.
void HttpService::guarded(Transfer& t, const std::function<void()>& work) {
  std::string why;
  try {
    work();
    // Returns without touching `t`, which the work may have erased.
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown error";
  }
  spdlog::error("http: a transfer failed: {}", why);
  std::string message = "the HTTP client failed: " + why;
  // The handle goes first, so libcurl cannot call back into a transfer that is already marked as
  // failed.
  release_easy(t);
  t.finished = true;
  t.failure = message;
  if (t.send_waiter) std::exchange(t.send_waiter, std::nullopt)->reject(message, 500);
  if (t.read_waiter) std::exchange(t.read_waiter, std::nullopt)->reject(message, 500);
  if (t.sent || t.cancelled) erase(t);  // otherwise a fetch_send still to come learns the failure
}

// Each round runs the posted tasks, lets libcurl move data, handles finished transfers, answers
// waiting reads and then sleeps. Reads are answered after perform so that they pick up what has
// just arrived.
void HttpService::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    std::vector<Task> batch;
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      // The tasks are taken out under the lock and run without it, so other threads can post while
      // they run.
      batch.swap(tasks_);
      stopping = stopping_;
    }
    for (Task& task : batch) run_task(task);
    // Frees the tasks' captured responders before the poll. One that was left unanswered answers
    // as its last copy goes, and should not wait out the sleep.
    batch.clear();
    if (stopping) break;

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      // Copied now because on_done removes the easy handle, after which the message may no longer
      // be read.
      CURLcode result = msg->data.result;
      guarded(*t, [&] { on_done(*t, result); });
    }
    // Collected first because flush may erase an entry of bodies_, which would break a loop
    // running over the map.
    std::vector<Transfer*> reading;
    for (auto& [id, t] : bodies_) {
      if (t->read_waiter) reading.push_back(t);
    }
    for (Transfer* t : reading) guarded(*t, [&] { flush(*t); });
    // Sleeps until a socket is ready, a wakeup arrives or a second has passed. A wakeup sent
    // before the poll begins still ends it, so a task posted in between is not left waiting.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  // Shutting down: whatever is still waiting is answered now.
  for (auto& [id, t] : requests_) {
    release_easy(*t);
    if (t->send_waiter) t->send_waiter->reject("the HTTP client has stopped");
    if (t->read_waiter) t->read_waiter->reject("the HTTP client has stopped");
  }
  // The plain pointers go before the owners they point to.
  bodies_.clear();
  requests_.clear();
}

// Starts one hop, the first or a redirect's next, with a fresh easy handle. The state of the
// previous hop is cleared, while headers_done needs no reset because a followed redirect never
// sets it.
void HttpService::start_transfer(Transfer& t) {
  CURL* easy = curl_easy_init();
  t.easy = easy;
  t.status = 0;
  t.status_text.clear();
  t.response_headers.clear();
  t.location.clear();
  t.follow = false;
  t.error_buffer[0] = '\0';

  // libcurl uses this URL handle in place, so t.url may be replaced only after release_easy, as
  // follow_redirect does.
  curl_easy_setopt(easy, CURLOPT_CURLU, t.url.get());
  // run() gets the transfer back from the finished handle through this pointer.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  // Keeps libcurl from using signals for timeouts, which does not work well in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Left to itself libcurl would send the next request before the allow-list had seen its address.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, t.connect_timeout_ms);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpService::header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpService::body_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  jar_.attach(easy);

  const std::string& m = t.method;
  bool body_method = m == "POST" || m == "PUT" || m == "PATCH";
  if (m == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (t.data || body_method) {
      // libcurl reads the bytes in place; they live in the transfer until it ends.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.data ? t.data->size() : 0));
      // The explicit size lets the body hold NUL bytes. Setting this option also makes the request
      // a POST, which the custom method below renames for the others.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.data ? t.data->data() : "");
    }
    if (m != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  curl_slist* list = nullptr;
  for (const auto& [name, value] : t.headers) {
    // "Name;" is how libcurl is told to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // Keep libcurl from adding headers the page did not ask for.
  if (!has_header(t.headers, "content-type")) list = curl_slist_append(list, "Content-Type:");
  if (!has_header(t.headers, "expect")) list = curl_slist_append(list, "Expect:");
  // No compression unless the page asks for it: a server compressing a streamed answer holds the
  // pieces back in its compressor. When the page does name encodings, libcurl decodes them.
  if (has_header(t.headers, "accept-encoding")) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (!has_header(t.headers, "user-agent")) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  }
  // libcurl does not copy the list, so the transfer keeps it until release_easy has cleaned up the
  // handle.
  t.header_list = list;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
}

// Does nothing when no handle is left, so cancel, on_done and erase may each call it in turn. The
// order is fixed: off the multi handle, then cleanup, then the header list the handle was using.
void HttpService::release_easy(Transfer& t) {
  if (!t.easy) return;
  curl_multi_remove_handle(static_cast<CURLM*>(multi_), t.easy);
  curl_easy_cleanup(t.easy);
  curl_slist_free_all(t.header_list);
  t.easy = nullptr;
  t.header_list = nullptr;
  t.paused = false;
}

std::size_t HttpService::header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (t.cancelled) return 0;
  // Nothing may unwind through libcurl: a failure here ends the transfer with its message.
  try {
    return t.owner->header_line(t, std::string_view(data, length));
  } catch (const std::exception& e) {
    t.callback_failure = e.what();
    return 0;
  }
}

// Takes one header line at a time and returns its length to go on; any other count makes libcurl
// end the transfer. The blank line after a head decides between skipping an interim answer,
// following a redirect and giving the response to the page.
std::size_t HttpService::header_line(Transfer& t, std::string_view line) {
  std::size_t length = line.size();

  if (line.starts_with("HTTP/")) {
    // A new response head (after a 1xx, or the first): "HTTP/1.1 200 OK".
    t.response_headers.clear();
    t.location.clear();
    // In "HTTP/1.1 200 OK" the blank is at 8, so the rest is "200 OK": three digits, then the text
    // from position 4. Without a blank, npos + 1 wraps to 0 and the whole line is taken, which
    // reads as status 0.
    std::string_view rest = line.substr(std::min(line.size(), line.find(' ') + 1));
    t.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
    t.status_text = rest.size() > 4 ? to_utf8(trim(rest.substr(4))) : std::string();
    return length;
  }
  std::string_view content = trim(line);
  if (content.empty()) {
    if (t.status < 200) return length;  // an interim 1xx head; the real one follows
    if (is_redirect(t.status) && !t.location.empty() && t.redirects_allowed) {
      // Stop here; on_done checks the target before anything is sent to it.
      t.follow = true;
      return 0;
    }
    t.headers_done = true;
    // HTTP/2 and later send no reason text, so "HTTP/2 204" would otherwise leave the page an
    // empty one; here it becomes "No Content".
    if (t.status_text.empty()) t.status_text = canonical_reason(t.status);
    t.owner->on_headers(t);
    return length;
  }
  std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return length;
  std::string name = lower(trim(content.substr(0, colon)));
  std::string_view raw_value = trim(content.substr(colon + 1));
  // The address is kept as sent for the redirect check; the page gets readable text.
  if (name == "location") t.location = std::string(raw_value);
  t.response_headers.emplace_back(to_utf8(name), to_utf8(raw_value));
  return length;
}

std::size_t HttpService::body_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (t.cancelled) return 0;
  // One chunk is read ahead while the page handles the last; beyond that the bytes stay with
  // libcurl and the transfer stops until the page reads again.
  if (t.chunk.size() >= (t.read_waiter ? kChunkCap : kReadAhead)) {
    // libcurl keeps the refused bytes and delivers them again once read_body resumes the transfer.
    t.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    t.chunk.append(data, length);
  } catch (const std::exception& e) {
    t.callback_failure = e.what();
    return 0;
  }
  return length;
}

void HttpService::on_headers(Transfer& t) {
  UrlParts p = url_parts(t.url.get());
  spdlog::info("http: {} {} {}", t.method, log_address(p), t.status);
  if (t.send_waiter) send_response(t);
}

// Needs a waiting fetch_send and complete headers. The body handle is registered before the answer
// goes out, so the page's first read finds it.
void HttpService::send_response(Transfer& t) {
  t.body_id = next_id_++;
  bodies_[t.body_id] = &t;
  Json headers = Json::array();
  for (const auto& [name, value] : t.response_headers) headers.push_back(Json::array({name, value}));
  Json record = {{"status", t.status},
                 {"statusText", t.status_text},
                 {"url", to_utf8(url_text(t.url.get()))},
                 {"headers", std::move(headers)},
                 {"rid", t.body_id}};
  t.sent = true;
  std::exchange(t.send_waiter, std::nullopt)->resolve(record);
  // No read will come for such a status, so nothing else would erase the transfer. When it has not
  // finished yet, on_done does this instead.
  if (t.finished && is_null_body(t.status)) erase(t);
}

void HttpService::on_done(Transfer& t, int code) {
  // The most exact text wins: the exception caught in a callback, then libcurl's own detail, then
  // its general text for the code. It is put together before the handle is released.
  std::string curl_message = !t.callback_failure.empty() ? t.callback_failure
                             : t.error_buffer[0]         ? t.error_buffer
                                                         : curl_easy_strerror(static_cast<CURLcode>(code));
  release_easy(t);
  // Looked at before the code, because stopping at a redirect makes libcurl report a write error
  // that is no failure.
  if (t.follow) return follow_redirect(t);
  if (code == CURLE_OK) {
    t.finished = true;
    if (!t.headers_done) {
      t.headers_done = true;
      on_headers(t);
    }
    if (t.sent && is_null_body(t.status)) erase(t);
    return;
  }
  UrlParts p = url_parts(t.url.get());
  spdlog::warn("http: {} {} failed: {}", t.method, log_address(p), curl_message);
  if (!t.headers_done) return fail_before_response(t, "error sending request: " + curl_message);
  // The page already has its response or will still get it, so the failure is kept for flush to
  // report after the bytes received so far.
  t.failure = "error reading a body from connection: " + curl_message;
  t.finished = true;
}

// With no fetch_send waiting, the transfer stays in requests_ with its failure until that call
// fetches it.
void HttpService::fail_before_response(Transfer& t, std::string message) {
  t.failure = std::move(message);
  t.finished = true;
  if (t.send_waiter) {
    std::exchange(t.send_waiter, std::nullopt)->reject(t.failure);
    erase(t);
  }
}

void HttpService::follow_redirect(Transfer& t) {
  // With a limit of 2, two hops bring the count from 2 to 0 and the third redirect ends here.
  if (t.redirects_left <= 0) return fail_before_response(t, "too many redirects");
  Result<UrlHandle> next = options_.allow_list.check_redirect(t.url.get(), t.location);
  if (!next) {
    UrlParts p = url_parts(t.url.get());
    spdlog::warn("http: {} {} redirect refused (not on the allow-list)", t.method, log_address(p));
    return fail_before_response(t, next.error());
  }
  UrlParts from = url_parts(t.url.get());
  UrlParts to = url_parts(next->get());
  if (from.scheme != to.scheme || from.host != to.host || from.port != to.port) {
    // Credentials meant for one origin are not handed to another.
    drop_header(t.headers, "authorization");
    drop_header(t.headers, "cookie");
  }
  // A POST answered with 302 goes on as a GET without its body, while a PUT keeps method and body.
  // 307 and 308 change nothing, so the same bytes are sent again to the new address.
  if ((t.status == 303 && t.method != "HEAD") || ((t.status == 301 || t.status == 302) && t.method == "POST")) {
    t.method = "GET";
    t.data.reset();
    drop_header(t.headers, "content-type");
    drop_header(t.headers, "content-length");
  }
  t.url = std::move(next.value());
  --t.redirects_left;
  start_transfer(t);
}

// Answers a waiting read with one thing: the buffered bytes, the end mark or the failure. Without
// any of these the read goes on waiting.
void HttpService::flush(Transfer& t) {
  if (!t.read_waiter) return;
  // Data comes before the end or a failure, so bytes that arrived ahead of a broken connection
  // still reach the page; the next read gets the error.
  if (!t.chunk.empty()) {
    std::string bytes = std::exchange(t.chunk, std::string());
    bytes.push_back('\0');  // the framing of frame_chunk, without copying the data
    std::exchange(t.read_waiter, std::nullopt)->resolve_bytes(std::move(bytes));
    return;
  }
  if (!t.finished) return;
  if (t.failure.empty()) {
    std::exchange(t.read_waiter, std::nullopt)->resolve_bytes(end_chunk());
  } else {
    std::exchange(t.read_waiter, std::nullopt)->reject(t.failure);
  }
  // After the end or the failure the body handle is gone, and a further read is told that it is
  // unknown.
  erase(t);
}

void HttpService::erase(Transfer& t) {
  release_easy(t);
  // The entry in bodies_ goes first, as its key is read from `t`. Callers must not use the
  // transfer after this call.
  if (t.body_id) bodies_.erase(t.body_id);
  requests_.erase(t.id);  // may destroy t
}

}  // namespace velmora
