/*
 * Turns insights into e-mail and Telegram messages and sends them by two paths. deliver_once,
 * repeated on DeliveryWorker's thread, first moves new insights into the delivery log and advances
 * the mark, then sends the rows that are due and stores each result. send_digest runs on its
 * caller's thread and sends one message per channel with the day's unsent insights. Both paths
 * take their preferences from reachable_preferences, send through send_on and write to the same
 * log, which is how each learns what the other has sent.
 */
#include "notifications/delivery.h"

#include <atomic>
#include <ctime>
#include <iostream>

#include "notifications/notifications_repo.h"
#include "notifications/smtp.h"
#include "notifications/telegram.h"
#include "notifications/telegram_repo.h"
#include "util/json_text.h"
#include "util/text.h"

namespace velmora::notifications {
namespace {

using nlohmann::json;

// An unknown severity such as "critical" ranks 2, so it passes a minimum of medium but not one of
// high.
int rank(const std::string& severity) {
  if (severity == "high") return 3;
  if (severity == "low") return 1;
  return 2;
}

// A missing key, a null or a boolean gives an empty string. Numbers are accepted because an id may
// be stored as one: 12345 becomes "12345".
std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

// Uses the same fallback as rank, so the label shown agrees with the filter that let the insight
// through.
std::string severity_label(const json& insight) {
  std::string s = text_of(insight, "severity");
  if (s == "high") return "High";
  if (s == "low") return "Low";
  return "Medium";
}

// Midnight of the server's local day containing `now_ms`.
int64_t local_day_start(int64_t now_ms) {
  std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  // The re-entrant form, because localtime hands out one buffer shared by all threads.
  localtime_r(&t, &tm);
  tm.tm_hour = 0, tm.tm_min = 0, tm.tm_sec = 0;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

// An insight without a status counts as open.
bool is_open(const json& insight) {
  std::string status = text_of(insight, "status");
  return status != "resolved" && status != "dismissed";
}

}  // namespace

Preferences preferences_of(const json& stored) {
  Preferences p;
  if (!stored.is_object()) return p;
  // Only an explicit false turns notifications off; a missing or null value leaves them on.
  p.proactive = !(stored.contains("proactive") && stored["proactive"] == false);
  std::string min = text_of(stored, "minSeverity");
  p.min_severity = (min == "high" || min == "low") ? min : "medium";
  if (stored.contains("email") && stored["email"].is_object()) {
    p.email = stored["email"].value("enabled", false) == true;
    p.email_address = text_of(stored["email"], "address");
  }
  // This switch alone is enough to turn e-mail on, even when the email object above has it
  // disabled; an address read there is kept.
  if (stored.value("emailDigest", false) == true) p.email = true;
  if (stored.contains("telegram") && stored["telegram"].is_object()) {
    p.telegram = stored["telegram"].value("enabled", false) == true;
    p.chat_id = text_of(stored["telegram"], "chatId");
  }
  return p;
}

bool meets_min_severity(const std::string& severity, const std::string& minimum) {
  return rank(severity) >= rank(minimum);
}

// Doubles once per failure after the first: 1 gives 60 s, 2 gives 120 s, 9 gives 15,360 s, and 10
// would give 30,720 s but is cut to 21,600 s. The loop stops once the cap is reached, so a large
// count can neither overflow nor spin.
int64_t backoff_ms(int64_t attempts) {
  int64_t ms = 60'000;
  for (int64_t i = 1; i < attempts && ms < 6 * 3'600'000; ++i) ms *= 2;
  return std::min<int64_t>(ms, 6 * 3'600'000);
}

// Builds the same message twice. Only the HTML form is escaped, since insight text may contain
// markup characters; the plain form must stay unescaped or readers would see entities. portal_url
// is expected without a trailing slash, because the path is appended with its own.
Rendered render_alert(const json& insight, const std::string& portal_url) {
  std::string title = text_of(insight, "title");
  std::string description = text_of(insight, "description");
  std::string source = text_of(insight, "source_label");
  std::string severity = severity_label(insight);
  Rendered r;
  r.subject = "[" + severity + "] " + title;
  r.text = severity + " insight: " + title + "\n";
  if (!description.empty()) r.text += "\n" + description + "\n";
  if (!source.empty()) r.text += "\nSource: " + source + "\n";
  r.text += "\nOpen the AI Feed: " + portal_url + "/ai-feed\n";
  r.html = "<p><strong>" + html_escape(severity) + " insight:</strong> " + html_escape(title) + "</p>";
  if (!description.empty()) r.html += "<p>" + html_escape(description) + "</p>";
  if (!source.empty()) r.html += "<p>Source: " + html_escape(source) + "</p>";
  r.html += "<p><a href=\"" + html_escape(portal_url) + "/ai-feed\">Open the AI Feed</a></p>";
  return r;
}

Rendered render_digest(const std::vector<json>& insights, const std::string& portal_url) {
  Rendered r;
  r.subject = "Velmora digest: " + std::to_string(insights.size()) + " new insight" + (insights.size() == 1 ? "" : "s");
  r.text = "Today's insights:\n";
  r.html = "<p>Today's insights:</p><ul>";
  for (const json& i : insights) {
    std::string line = "[" + severity_label(i) + "] " + text_of(i, "title");
    r.text += "\n- " + line;
    r.html += "<li>" + html_escape(line) + "</li>";
  }
  r.text += "\n\nOpen the AI Feed: " + portal_url + "/ai-feed\n";
  r.html += "</ul><p><a href=\"" + html_escape(portal_url) + "/ai-feed\">Open the AI Feed</a></p>";
  return r;
}

Rendered render_test(const std::string& channel) {
  Rendered r;
  r.subject = "Velmora test notification";
  r.text = "This is a test " + channel + " notification from Velmora. New insights will arrive here.\n";
  r.html =
      "<p>This is a test " + html_escape(channel) + " notification from Velmora. New insights will arrive here.</p>";
  return r;
}

namespace {
// The preferences as stored, less a Telegram chat the user did not link themselves: a chat id
// typed into the settings reaches nobody.
Preferences reachable_preferences(const db::Store& store, const std::string& user_id, const json& stored) {
  Preferences p = preferences_of(stored);
  // Clears the chat id but leaves p.telegram as stored, so deliver_once tests both before it
  // queues a Telegram row.
  if (!p.chat_id.empty() && !telegram_chat_linked(store, user_id, p.chat_id)) p.chat_id.clear();
  return p;
}

// Shared by the worker thread and digest callers, hence atomic. Relaxed increments are enough
// because no other data depends on their order.
std::atomic<uint64_t> sent_count{0};
std::atomic<uint64_t> failed_count{0};

Status send_on_channel(const NotificationConfig& cfg, const std::string& channel, const Preferences& prefs,
                       const std::string& account_email, const Rendered& message, int64_t now_ms) {
  if (channel == "email") {
    std::string to = prefs.email_address.empty() ? account_email : prefs.email_address;
    return send_mail(cfg, {to, message.subject, message.text, message.html}, now_ms);
  }
  // Every channel name other than "email" ends here, so callers must pass one of the two known
  // names. Telegram gets the plain text with the subject as its first lines.
  TelegramClient telegram(cfg);
  return telegram.send_message(prefs.chat_id, message.subject + "\n\n" + message.text);
}
}  // namespace

// Counts messages, not insights: a digest listing five insights adds one.
Status send_on(const NotificationConfig& cfg, const std::string& channel, const Preferences& prefs,
               const std::string& account_email, const Rendered& message, int64_t now_ms) {
  Status sent = send_on_channel(cfg, channel, prefs, account_email, message, now_ms);
  (sent ? sent_count : failed_count).fetch_add(1, std::memory_order_relaxed);
  return sent;
}

SendCounts send_counts() { return {sent_count.load(), failed_count.load()}; }

// The factor 2 stands for the two channels send_digest goes through; a channel limit of 10,000 ms
// gives 22,000 ms. A further channel would need a larger factor.
int64_t digest_deadline_ms(const NotificationConfig& cfg) { return 2 * cfg.channel_timeout_ms + 2000; }

// No organisation, or proactive turned off, gives an empty outcome without an error. The sent
// field counts channels that got a message, not insights.
DigestOutcome send_digest(const db::Store& store, const ServerConfig& cfg, const std::string& user_id,
                          const std::string& account_email, const std::string& organisation_id,
                          util::Deadline deadline) {
  DigestOutcome outcome;
  if (organisation_id.empty()) return outcome;
  Preferences prefs = reachable_preferences(store, user_id, notification_preferences(store, user_id, organisation_id));
  if (!prefs.proactive) return outcome;
  std::vector<json> today;
  for (json& i : insights_detected_since(store, organisation_id, local_day_start(store.now())))
    if (is_open(i) && meets_min_severity(text_of(i, "severity"), prefs.min_severity)) today.push_back(std::move(i));
  for (const char* channel : {"email", "telegram"}) {
    bool enabled = std::string(channel) == "email" ? prefs.email : prefs.telegram;
    if (!enabled) continue;
    // Worked out per channel, since an insight may have gone out by e-mail while its Telegram
    // message is still waiting.
    std::vector<json> unsent;
    for (const json& i : today)
      if (!was_sent(store, user_id, i["$id"].get<std::string>(), channel)) unsent.push_back(i);
    if (unsent.empty()) continue;
    std::string name = channel == std::string("email") ? "Email" : "Telegram";
    // Looked at only before a send starts; a send already running is bounded by its own timeout.
    // The loop goes on rather than stopping, so each channel left over gets its own error.
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome.errors.push_back(name + ": not sent, the digest ran out of time. Send it again in a moment.");
      continue;
    }
    Status sent =
        send_on(cfg.notifications, channel, prefs, account_email, render_digest(unsent, cfg.portal_url), store.now());
    if (!sent) {
      outcome.errors.push_back(name + ": " + sent.error());
      continue;
    }
    // Logged only after the send succeeded, so a failed digest leaves its insights for the next
    // one. A pending alert for the same insight and channel is turned to sent here, and the worker
    // no longer picks it up.
    for (const json& i : unsent)
      record_sent(store, user_id, organisation_id, i["$id"].get<std::string>(), channel, "digest");
    ++outcome.sent;
  }
  return outcome;
}

void deliver_once(const db::Store& store, const ServerConfig& cfg) {
  // Queue: insights that appeared after the mark, for every member whose preferences ask for them.
  std::optional<int64_t> mark = delivery_mark(store);
  if (!mark) {
    // A fresh log starts after the insights that exist already: nobody is sent yesterday's news.
    queue_deliveries(store, {}, newest_insight_seq(store));
  } else {
    // Takes at most 500 per pass. With 700 waiting, this pass moves the mark to the 500th and the
    // next one reads the other 200.
    std::vector<NewInsight> fresh = insights_after(store, *mark, 500);
    if (!fresh.empty()) {
      std::vector<Delivery> queue;
      for (const NewInsight& insight : fresh) {
        // The mark still moves past a closed insight, so reopening it later does not queue it.
        if (!is_open(insight.data)) continue;
        for (const Recipient& r : workspace_recipients(store, insight.organisation_id)) {
          Preferences p = reachable_preferences(store, r.user_id, r.preferences);
          if (!p.proactive || !meets_min_severity(text_of(insight.data, "severity"), p.min_severity)) continue;
          if (p.email) queue.push_back({"", r.user_id, insight.organisation_id, insight.id, "email", 0});
          if (p.telegram && !p.chat_id.empty())
            queue.push_back({"", r.user_id, insight.organisation_id, insight.id, "telegram", 0});
        }
      }
      // Called even when nobody wants these insights: the mark must still advance, or the same
      // batch would be read on every pass.
      queue_deliveries(store, queue, fresh.back().seq);
    }
  }

  // Send what is due; a failure waits its back-off and is tried again, never dropped.
  for (const Delivery& d : due_deliveries(store, store.now(), 50)) {
    auto insight = insight_data(store, d.insight_id);
    if (!insight) {
      mark_delivered(store, d.id);  // the insight is gone: nothing left to tell
      continue;
    }
    // Address and chat are looked up again at send time, so a retry uses the current ones rather
    // than those from when the row was queued.
    std::string email;
    for (const Recipient& r : workspace_recipients(store, d.organisation_id))
      if (r.user_id == d.user_id) email = r.email;
    Preferences p =
        reachable_preferences(store, d.user_id, notification_preferences(store, d.user_id, d.organisation_id));
    Status sent = send_on(cfg.notifications, d.channel, p, email, render_alert(*insight, cfg.portal_url), store.now());
    // d.attempts holds the tries before this one, so the first failure passes 1 to backoff_ms and
    // waits 60 s.
    if (sent)
      mark_delivered(store, d.id);
    else
      mark_failed(store, d.id, sent.error(), store.now() + backoff_ms(d.attempts + 1));
  }
}

// Keeps references only, so store and cfg must outlive the worker. The thread starts in the body,
// when the mutex and the flag that run uses already exist.
DeliveryWorker::DeliveryWorker(const db::Store& store, const ServerConfig& cfg) : store_(store), cfg_(cfg) {
  thread_ = std::thread([this] { run(); });
}

// The flag is set under the mutex so that the worker cannot test it, miss the notification and
// then sleep a full interval. The join waits for a pass in progress to finish.
DeliveryWorker::~DeliveryWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DeliveryWorker::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Released during the pass, so the destructor can set stopping_ while messages are being sent.
    lock.unlock();
    try {
      // An exception leaving the thread function would end the process, so it is logged and the
      // next pass tries again.
      deliver_once(store_, cfg_);
    } catch (const std::exception& e) {
      std::cerr << "velmora-server: notification delivery: " << e.what() << "\n";
    }
    lock.lock();
    // The predicate is tested before sleeping, so a stop requested during the pass ends the loop
    // without another wait.
    wake_.wait_for(lock, std::chrono::milliseconds(cfg_.notifications.delivery_interval_ms),
                   [this] { return stopping_; });
  }
}

}  // namespace velmora::notifications
