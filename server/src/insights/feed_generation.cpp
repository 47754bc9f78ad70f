#include "insights/feed_generation.h"

#include <cmath>
#include <ctime>
#include <iostream>
#include <map>

#include "insights/insight_rules.h"
#include "insights/insights_repo.h"
#include "usage/usage_repo.h"
#include "util/time_util.h"

namespace velmora::insights {
namespace {

using nlohmann::json;

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kStaleMs = 2 * kDayMs;

std::string percent(double fraction) { return std::to_string(static_cast<int>(std::lround(std::fabs(fraction) * 100))) + "%"; }

std::string figure(double v) {
  if (std::fabs(v - std::round(v)) < 1e-9) return std::to_string(static_cast<long long>(std::llround(v)));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string day(int64_t ms) { return iso8601_z(ms).substr(0, 10); }

// A field name as words: "order_total" → "Order total".
std::string measure_name(const std::string& key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '_' || c == '-' || c == '.') c = ' ';
    else if (i > 0 && std::isupper(static_cast<unsigned char>(c)) && std::islower(static_cast<unsigned char>(key[i - 1]))) out += ' ';
    out += static_cast<char>(out.empty() ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Identifiers are numbers too, but no measure: "id", "order_id", "customerId".
bool id_like(const std::string& key) {
  auto ends = [&](const std::string& tail) { return key.size() > tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0; };
  return key == "id" || key == "ID" || key == "Id" || ends("_id") || ends("Id") || ends("_ID");
}

std::optional<double> number_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end && *end == '\0' && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::optional<int64_t> date_of(const json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  return parse_iso8601(s.size() == 10 ? s + "T00:00:00Z" : s);
}

json raw_of(const json& doc) {
  auto it = doc.find("raw_data");
  if (it == doc.end()) return json::object();
  if (it->is_object()) return *it;
  if (it->is_string()) {
    json parsed = json::parse(it->get<std::string>(), nullptr, false);
    if (parsed.is_object()) return parsed;
  }
  return json::object();
}

struct Source {
  std::string label;
  int64_t last_sync = 0;
  std::map<std::string, std::vector<Point>> dated;  // measure → points with the record's date
  std::map<std::string, std::vector<Point>> all;    // measure → every value
};

std::string text_member(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

json insight(const std::string& fingerprint, const std::string& title, const std::string& severity, const std::string& description,
             const std::string& source, const std::string& actions, json evidence) {
  return {{"fingerprint", fingerprint}, {"title", title},           {"severity", severity},
          {"description", description}, {"source_label", source}, {"recommended_actions", actions},
          {"evidence_json", evidence.dump()}, {"verification_link", "/ai-feed"}};
}

}  // namespace

std::vector<json> find_insights(const db::Store& store, const std::string& organisation_id) {
  std::vector<json> out;
  int64_t now = store.now();

  std::map<std::string, Source> sources;
  for (const repo::IntegrationRow& row : repo::integration_rows(store, organisation_id)) {
    std::string key = text_member(row.data, "integration_id");
    if (key.empty()) key = text_member(row.data, "source_type");
    if (key.empty()) key = "records";
    Source& src = sources[key];
    if (src.label.empty()) {
      src.label = text_member(row.data, "label");
      if (src.label.empty()) src.label = text_member(row.data, "source_type");
      if (src.label.empty()) src.label = key;
    }
    auto synced = parse_iso8601(text_member(row.data, "synced_at"));
    src.last_sync = std::max(src.last_sync, synced.value_or(row.updated_at));
    json raw = raw_of(row.data);
    std::optional<int64_t> when;
    for (auto it = raw.begin(); it != raw.end() && !when; ++it) when = date_of(it.value());
    std::string record = text_member(row.data, "record_key");
    if (record.empty()) record = row.id;
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      if (id_like(it.key())) continue;
      auto value = number_of(it.value());
      if (!value) continue;
      src.all[it.key()].push_back({when.value_or(0), *value, record});
      if (when) src.dated[it.key()].push_back({*when, *value, record});
    }
  }

  for (const auto& [key, src] : sources) {
    for (const auto& [measure, series] : src.dated) {
      auto shift = sharp_shift(series);
      if (!shift) continue;
      bool fell = shift->change < 0;
      std::string name = measure_name(measure);
      std::string title = name + (fell ? " fell " : " rose ") + percent(shift->change) + " in " + src.label;
      std::string period = day(shift->period_end_ms - 6 * kDayMs) + " to " + day(shift->period_end_ms);
      std::string description = name + " totalled " + figure(shift->current) + " from " + period + ", against " +
                                figure(shift->previous) + " in the 7 days before (" + (fell ? "-" : "+") + percent(shift->change) + ").";
      std::string severity = fell ? (shift->change <= -0.5 ? "high" : "medium") : (shift->change >= 0.5 ? "medium" : "low");
      out.push_back(insight("shift:" + key + ":" + measure + ":" + day(shift->period_end_ms), title, severity, description, src.label,
                            fell ? "Compare the two weeks by day to find where the fall began.\nCheck whether the source synced every record."
                                 : "Compare the two weeks by day to see what drove the rise.",
                            {{"whyGenerated", name + " changed by " + percent(shift->change) + " against the previous 7 days."},
                             {"current", shift->current},
                             {"previous", shift->previous},
                             {"change", shift->change},
                             {"period", period}}));
    }
    for (const auto& [measure, series] : src.all) {
      auto outlier = strongest_outlier(series);
      if (!outlier) continue;
      std::string name = measure_name(measure);
      out.push_back(insight("outlier:" + key + ":" + measure + ":" + outlier->point.record,
                            "Unusual " + name + " of " + figure(outlier->point.value) + " in " + src.label, "medium",
                            "Record " + outlier->point.record + " has " + name + " " + figure(outlier->point.value) +
                                ", far from the typical " + figure(outlier->median) + ".",
                            src.label, "Check that record in the source.\nConfirm whether it is a genuine event or an entry error.",
                            {{"whyGenerated", "The value lies far outside the rest of the " + std::to_string(series.size()) + " values."},
                             {"value", outlier->point.value},
                             {"median", outlier->median},
                             {"score", outlier->score},
                             {"record", outlier->point.record}}));
    }
    if (src.last_sync > 0 && now - src.last_sync > kStaleMs) {
      int64_t days = (now - src.last_sync) / kDayMs;
      out.push_back(insight("stale:" + key + ":" + day(src.last_sync), src.label + " stopped syncing",
                            days >= 7 ? "high" : "medium",
                            src.label + " last synced on " + day(src.last_sync) + ", " + std::to_string(days) + " days ago.", src.label,
                            "Open Integrations and run a sync.\nCheck the source's credentials.",
                            {{"whyGenerated", "No new records for more than two days."}, {"lastSyncedAt", iso8601_z(src.last_sync)}}));
    }
  }

  repo::UsageRecord usage = repo::usage_for(store, organisation_id);
  if (usage.token_limit > 0 && (usage.percentage >= 80 || usage.throttled)) {
    bool critical = usage.percentage >= 95 || usage.throttled;
    std::string month = iso8601_z(now).substr(0, 7);
    out.push_back(insight("usage:" + month + ":" + (critical ? "95" : "80"),
                          std::string("AI usage at ") + figure(std::round(usage.percentage)) + "% of the monthly limit",
                          critical ? "high" : "medium",
                          figure(static_cast<double>(usage.tokens_used)) + " of " + figure(static_cast<double>(usage.token_limit)) +
                              " AI tokens used this month on the " + usage.plan + " plan.",
                          "AI usage", "Review the plan in the portal.\nSpread heavy investigations over the month.",
                          {{"whyGenerated", "Usage passed " + std::string(critical ? "95" : "80") + "% of the allowance."},
                           {"tokensUsed", usage.tokens_used},
                           {"tokenLimit", usage.token_limit}}));
  }
  return out;
}

std::vector<std::string> generate_feed(const db::Store& store, const std::string& organisation_id) {
  std::vector<json> fresh;
  for (json& i : find_insights(store, organisation_id))
    if (!repo::has_fingerprint(store, organisation_id, i["fingerprint"].get<std::string>())) fresh.push_back(std::move(i));
  if (fresh.empty()) return {};
  auto ids = repo::add_insights(store, organisation_id, fresh);
  return ids ? *ids : std::vector<std::string>{};
}

DailyFeed::DailyFeed(const db::Store& store, const NotificationConfig& cfg) : store_(store), minute_(cfg.daily_feed_minute) {
  if (minute_ >= 0) thread_ = std::thread([this] { run(); });
}

DailyFeed::~DailyFeed() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DailyFeed::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  int last_day = -1;
  while (!stopping_) {
    std::time_t t = static_cast<std::time_t>(store_.now() / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    int today = tm.tm_year * 400 + tm.tm_yday;
    // Started after today's time: today's run is considered done (a restart does not run it twice).
    if (last_day < 0) last_day = (tm.tm_hour * 60 + tm.tm_min >= minute_) ? today : today - 1;
    if (today != last_day && tm.tm_hour * 60 + tm.tm_min >= minute_) {
      last_day = today;
      lock.unlock();
      for (const std::string& org : repo::daily_feed_workspaces(store_)) {
        try {
          generate_feed(store_, org);
        } catch (const std::exception& e) {
          std::cerr << "velmora-server: daily feed for a workspace failed: " << e.what() << "\n";
        }
      }
      lock.lock();
    }
    wake_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
  }
}

}  // namespace velmora::insights
