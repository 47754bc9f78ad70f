// Every SQL statement of the notifications room: the members a workspace's insights go to and
// their stored preferences, the delivery log with its retry schedule, today's insights for the
// digest, and the worker's high-water mark over new insights. Any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/store.h"

namespace velmora::notifications {

struct Recipient {
  std::string user_id;
  std::string email;           // the account's address
  nlohmann::json preferences;  // the stored notification_preferences value, or null
};

struct NewInsight {
  int64_t seq = 0;  // the insight row's position, for the high-water mark
  std::string id;
  std::string organisation_id;
  nlohmann::json data;
};

struct Delivery {
  std::string id;
  std::string user_id;
  std::string organisation_id;
  std::string insight_id;
  std::string channel;
  int64_t attempts = 0;
};

// The preferences of one user for a workspace: the record of both ids, else the user's own.
nlohmann::json notification_preferences(const db::Store& store, const std::string& user_id,
                                        const std::string& organisation_id);
std::vector<Recipient> workspace_recipients(const db::Store& store, const std::string& organisation_id);

// The high-water mark; unset on a fresh database (the caller starts it at the newest insight).
std::optional<int64_t> delivery_mark(const db::Store& store);
int64_t newest_insight_seq(const db::Store& store);
std::vector<NewInsight> insights_after(const db::Store& store, int64_t seq, int64_t limit);

// One pending delivery per user, insight and channel, plus the new mark, in one transaction;
// rows that exist already (pending or sent) are left as they are.
void queue_deliveries(const db::Store& store, const std::vector<Delivery>& deliveries, int64_t mark);

std::vector<Delivery> due_deliveries(const db::Store& store, int64_t now, int64_t limit);
void mark_delivered(const db::Store& store, const std::string& delivery_id);
void mark_failed(const db::Store& store, const std::string& delivery_id, const std::string& error,
                 int64_t next_attempt_at);
// Sent, or queued, for this user, insight and channel: creates the row as sent when missing.
void record_sent(const db::Store& store, const std::string& user_id, const std::string& organisation_id,
                 const std::string& insight_id, const std::string& channel, const std::string& kind);
bool was_sent(const db::Store& store, const std::string& user_id, const std::string& insight_id,
              const std::string& channel);

std::optional<nlohmann::json> insight_data(const db::Store& store, const std::string& insight_id);
// Insights of the workspace detected at or after `since`, newest first, with their ids in `$id`.
std::vector<nlohmann::json> insights_detected_since(const db::Store& store, const std::string& organisation_id,
                                                    int64_t since);

}  // namespace velmora::notifications
