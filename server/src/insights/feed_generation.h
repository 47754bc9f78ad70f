// Feed generation: reads a workspace's records, plan usage and sync times, applies the finding
// rules and writes the insights that are new (a finding already recorded, open or closed, is not
// written again). `DailyFeed` runs it once a day at the operator's local time for every workspace
// whose `ai_feed_enabled` is not false, on its own thread until destroyed. Any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "db/store.h"

namespace velmora::insights {

// The insights the workspace's data supports now, fingerprinted, not yet filtered for duplicates.
std::vector<nlohmann::json> find_insights(const db::Store& store, const std::string& organisation_id);
// Writes the new ones; returns their ids.
std::vector<std::string> generate_feed(const db::Store& store, const std::string& organisation_id);

class DailyFeed {
 public:
  DailyFeed(const db::Store& store, const NotificationConfig& cfg);
  ~DailyFeed();
  DailyFeed(const DailyFeed&) = delete;
  DailyFeed& operator=(const DailyFeed&) = delete;

 private:
  void run();
  const db::Store& store_;
  int minute_;  // local minutes after midnight; -1: off
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::insights
