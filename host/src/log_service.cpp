/*
 * Sets up the process's default spdlog logger. A message passes from the logger to a sink that
 * shortens it when it is over the limit, and from there to standard output and the rotating file.
 * The logger is installed last, so a failure on the way leaves the previous default in place.
 */
#include "log_service.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <vector>

namespace velmora {
namespace {

// Hands each message, capped, to the real sinks.
class CappedSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CappedSink(std::vector<spdlog::sink_ptr> sinks) : sinks_(std::move(sinks)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view payload(msg.payload.data(), msg.payload.size());
    if (payload.size() <= kLogLineLimit) return forward(msg);
    // This string must outlive the forward() call, because the copied record's payload is only a
    // view into it.
    std::string capped = cap_log_message(payload);
    spdlog::details::log_msg copy = msg;
    copy.payload = capped;
    forward(copy);
  }
  void flush_() override {
    for (auto& sink : sinks_) sink->flush();
  }

 private:
  void forward(const spdlog::details::log_msg& msg) {
    for (auto& sink : sinks_) {
      // The inner sinks are called directly, not by a logger, so their own levels have to be
      // checked here.
      if (sink->should_log(msg.level)) sink->log(msg);
    }
  }
  std::vector<spdlog::sink_ptr> sinks_;
};

}  // namespace

std::string cap_log_message(std::string_view message, std::size_t limit) {
  if (message.size() <= limit) return std::string(message);
  // With limit 4, "abc€" (6 bytes) has a continuation byte at index 4, so the cut moves to 3:
  // "abc" is kept and 3 more bytes are reported.
  std::size_t cut = limit;
  // Back to the start of a character, so the kept part stays whole UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xc0) == 0x80) --cut;
  return std::string(message.substr(0, cut)) + "… (" + std::to_string(message.size() - cut) + " more bytes)";
}

Status install_log_service(const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) return fail("cannot create the log directory " + log_dir.string() + ": " + ec.message());
  try {
    auto console = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((log_dir / "velmora-agent.log").string(),
                                                                       kLogFileLimit, 3);
    auto capped = std::make_shared<CappedSink>(std::vector<spdlog::sink_ptr>{console, file});
    auto logger = std::make_shared<spdlog::logger>("velmora", capped);
    logger->set_level(spdlog::level::trace);
    // Flushes after every message, so the last lines before a crash reach the file.
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  } catch (const spdlog::spdlog_ex& e) {
    return fail(std::string("cannot open the log file: ") + e.what());
  }
  return ok_status();
}

}  // namespace velmora
