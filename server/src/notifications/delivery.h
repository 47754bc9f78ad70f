// Who hears about which insight, and the sending itself: a new insight at or above a user's
// minimum severity goes to each channel the user enabled, once (the delivery log in SQLite),
// retried with growing back-off while a channel fails; the digest sends today's insights not yet
// sent. `DeliveryWorker` works the log through on its own thread until it is destroyed.
#pragma once

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/store.h"
#include "util/job_runner.h"
#include "velmora/result.h"

namespace velmora::notifications {

// The preferences as the server reads them (same defaults as the page).
struct Preferences {
  bool proactive = true;
  std::string min_severity = "medium";
  bool email = false;
  std::string email_address;  // empty: the account's address
  bool telegram = false;
  std::string chat_id;
};

Preferences preferences_of(const nlohmann::json& stored);
// Missing or unknown severities rank as medium.
bool meets_min_severity(const std::string& severity, const std::string& minimum);
// 1 min, 2, 4 … up to 6 h after the n-th failure.
int64_t backoff_ms(int64_t attempts);

struct Rendered {
  std::string subject;
  std::string text;
  std::string html;
};
Rendered render_alert(const nlohmann::json& insight, const std::string& portal_url);
Rendered render_digest(const std::vector<nlohmann::json>& insights, const std::string& portal_url);
Rendered render_test(const std::string& channel);

// Sends on one channel to the address or chat of `prefs` (the account's e-mail as fallback).
Status send_on(const NotificationConfig& cfg, const std::string& channel, const Preferences& prefs,
               const std::string& account_email, const Rendered& message, int64_t now_ms);

// Messages send_on sent and failed to send since the process started (every server in it).
struct SendCounts {
  uint64_t sent = 0;
  uint64_t failed = 0;
};
SendCounts send_counts();

struct DigestOutcome {
  int sent = 0;
  std::vector<std::string> errors;
};
// Channel by channel; once `deadline` has passed, the channels not yet tried are not sent and say so.
DigestOutcome send_digest(const db::Store& store, const ServerConfig& cfg, const std::string& user_id,
                          const std::string& account_email, const std::string& organisation_id,
                          util::Deadline deadline = util::Deadline::max());
// How long one digest call may take: each channel's own time limit, and a little over.
int64_t digest_deadline_ms(const NotificationConfig& cfg);

// One pass: queue the insights that appeared since the last pass, then send what is due.
void deliver_once(const db::Store& store, const ServerConfig& cfg);

class DeliveryWorker {
 public:
  DeliveryWorker(const db::Store& store, const ServerConfig& cfg);
  ~DeliveryWorker();
  DeliveryWorker(const DeliveryWorker&) = delete;
  DeliveryWorker& operator=(const DeliveryWorker&) = delete;

 private:
  void run();
  const db::Store& store_;
  const ServerConfig& cfg_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::notifications
