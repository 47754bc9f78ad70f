/*
 * Derives feed items for a workspace from its stored data and saves the new ones, on request or
 * once a day from a background thread. find_insights only reads: it gathers sources from the
 * integration rows, checks each typed table for shifts and outliers, then looks for stale sources
 * and high AI usage. generate_feed drops findings whose fingerprint is already stored and adds the
 * rest, so a fingerprint must stay the same for as long as a finding counts as the same news.
 * DailyFeed calls generate_feed for each workspace on its list, and its mutex guards the stop
 * flag.
 */
#include "insights/feed_generation.h"

#include <cmath>
#include <ctime>
#include <iostream>
#include <map>

#include "data/query_repo.h"
#include "data/typed_tables.h"
#include "insights/insight_rules.h"
#include "insights/insights_repo.h"
#include "usage/usage_repo.h"
#include "util/time_util.h"

namespace velmora::insights {
namespace {

using nlohmann::json;

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kStaleMs = 2 * kDayMs;

// Drops the sign, so callers word the direction themselves: -0.256 gives "26%".
std::string percent(double fraction) {
  return std::to_string(static_cast<int>(std::lround(std::fabs(fraction) * 100))) + "%";
}

// Whole values print without decimals and others with two: 1234.0 gives "1234", 12.5 gives
// "12.50". The outlier fingerprint contains this text, so a change of format makes known outliers
// look new.
std::string figure(double v) {
  if (std::fabs(v - std::round(v)) < 1e-9) return std::to_string(static_cast<long long>(std::llround(v)));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string day(int64_t ms) { return iso8601_z(ms).substr(0, 10); }

// A field name as words: "order_total" → "Order total".
std::string measure_name(const std::string& key) {
  // A capital after a lower-case letter starts a word, so "orderTotal" also gives "Order total".
  // The test reads the original key, which keeps a run of capitals together: "customerID" gives
  // "Customer id".
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '_' || c == '-' || c == '.')
      c = ' ';
    else if (i > 0 && std::isupper(static_cast<unsigned char>(c)) &&
             std::islower(static_cast<unsigned char>(key[i - 1])))
      out += ' ';
    out += static_cast<char>(out.empty() ? std::toupper(static_cast<unsigned char>(c))
                                         : std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Identifiers are numbers too, but no measure: "id", "order_id", "customerId".
bool id_like(const std::string& key) {
  // Needs something before the tail, and case counts: "paid" ends in "id" but stays a measure.
  auto ends = [&](const std::string& tail) {
    return key.size() > tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0;
  };
  return key == "id" || key == "ID" || key == "Id" || ends("_id") || ends("Id") || ends("_ID");
}

// One entry per source key, merged from all its integration rows; a last_sync of 0 means no known
// time and keeps the stale check quiet.
struct Source {
  std::string label;
  int64_t last_sync = 0;
};

// A member that is absent or not a string reads as empty, which lets callers chain fallbacks.
std::string text_member(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// The evidence is stored as JSON text, not as a nested object.
json insight(const std::string& fingerprint, const std::string& title, const std::string& severity,
             const std::string& description, const std::string& source, const std::string& actions, json evidence) {
  return {{"fingerprint", fingerprint},
          {"title", title},
          {"severity", severity},
          {"description", description},
          {"source_label", source},
          {"recommended_actions", actions},
          {"evidence_json", evidence.dump()},
          {"verification_link", "/ai-feed"}};
}

// The ranges carry labels worded to follow "in" or "against", since they go straight into the
// insight's sentences.
struct Periods {
  data::DateRange current, previous;
  std::string grain;  // "day", "week", "month"
};

// The two latest complete periods of equal length on the data's own grain: days when most days of
// its span have rows (the last 7 days against the 7 before), weeks when most weeks do, else months;
// a last month with clearly fewer dated rows than the one before is still being filled and is left out.
std::optional<Periods> periods_of(const db::Store& store, const data::TypedTable& table, const data::Column& date) {
  auto first = data::parse_date_value(date.first_date);
  auto last = data::parse_date_value(date.last_date);
  if (!first || !last) return std::nullopt;
  // Both end days count, so 1 May to 14 May spans 14.
  int64_t span = last->serial() - first->serial() + 1;
  // Yields one group per period, whose value is the number of distinct dates in it. A failed query
  // gives an empty list, which passes neither the week nor the month test.
  auto dated_periods = [&](data::Grain grain,
                           std::optional<data::DateRange> range = std::nullopt) -> std::vector<data::Group> {
    data::QueryPlan plan;
    plan.aggregate = data::Aggregate::kCountDistinct;
    plan.measure = date.sql;
    plan.date_column = date.sql;
    plan.grain = grain;
    plan.range = range;
    auto result = data::run_query(store.database, table, plan);
    return result ? result->groups : std::vector<data::Group>{};
  };
  auto day = [](int64_t serial) { return data::Day::from_serial(serial); };
  // Two full 7-day windows must fit in the span, and a span of 30 days needs at least 18 distinct
  // dates. With a last date of 14 May, the windows are 8 to 14 May and 1 to 7 May.
  if (span >= 14 && static_cast<double>(date.distinct) >= 0.6 * static_cast<double>(span)) {
    int64_t end = last->serial();
    return Periods{{day(end - 6), *last, "the last 7 days"}, {day(end - 13), day(end - 7), "the 7 days before"}, "day"};
  }
  // A span of 21 days can touch 4 calendar weeks, so it counts as 4, and at least 3 of them must
  // have dates.
  int64_t weeks = span / 7 + 1;
  if (weeks >= 2 && static_cast<double>(dated_periods(data::Grain::kWeek).size()) >= 0.6 * static_cast<double>(weeks)) {
    int64_t start = last->serial() - data::weekday(*last);
    return Periods{{day(start), day(start + 6), "the week of " + day(start).iso()},
                   {day(start - 7), day(start - 1), "the week before"},
                   "week"};
  }
  std::vector<data::Group> months = dated_periods(data::Grain::kMonth);
  if (months.size() < 2) return std::nullopt;
  // Steps back only with three or more months, so that an earlier one remains to compare with.
  // After 20 dates in one month, 15 in the last is below the 16 required and the month before
  // becomes current.
  std::size_t at = months.size() - 1;
  if (months.size() >= 3 && months[at].value < 0.8 * months[at - 1].value) --at;  // still being filled
  // Turns "2024-02" into 1 to 29 February 2024; a label that does not parse as a month gives
  // nothing.
  auto month_range = [](const std::string& label) -> std::optional<data::DateRange> {
    auto start = data::parse_date_value(label + "-01");
    if (!start) return std::nullopt;
    data::Day end{start->year, start->month, data::days_in_month(start->year, start->month)};
    return data::DateRange{*start, end, label};
  };
  auto current = month_range(months[at].label);
  if (!current) return std::nullopt;
  // Takes the calendar month before, not the previous group, so a gap in the data does not pair
  // months that lie further apart.
  data::Day before_start = data::add_months(current->from, -1);
  auto previous = month_range(before_start.iso().substr(0, 7));
  if (!previous) return std::nullopt;
  return Periods{*current, *previous, "month"};
}

// A sharp move of each measure between the two latest complete periods, and its most extreme value when the
// table's statistics show values far outside the rest, both through the analyst's query engine.
std::vector<json> table_insights(const db::Store& store, const data::TypedTable& table, const std::string& key,
                                 const std::string& label) {
  std::vector<json> out;
  // The first date column that has any dates serves for every measure in the table.
  const data::Column* date = nullptr;
  for (const data::Column& c : table.columns)
    if (c.kind == data::ColumnKind::kDate && !c.last_date.empty()) {
      date = &c;
      break;
    }
  for (const data::Column& c : table.columns) {
    if (c.kind != data::ColumnKind::kNumber || id_like(c.name)) continue;
    std::string name = measure_name(c.name);
    if (date) {
      if (std::optional<Periods> periods = periods_of(store, table, *date)) {
        data::QueryPlan plan;
        // Sums suit only additive measures; something like a price or a rate is compared by its
        // average.
        plan.aggregate = c.additive ? data::Aggregate::kSum : data::Aggregate::kAverage;
        plan.measure = c.sql;
        plan.date_column = date->sql;
        plan.range = periods->current;
        plan.previous = periods->previous;
        auto result = data::run_query(store.database, table, plan);
        // Both periods need a figure; shift_of also gets the row counts and may still find nothing
        // worth reporting.
        if (result && result->current && result->previous) {
          auto shift = shift_of(*result->current, *result->previous, result->current_rows, result->previous_rows);
          if (shift) {
            bool fell = shift->change < 0;
            const data::DateRange& now = *plan.range;
            const data::DateRange& before = *plan.previous;
            std::string period = now.from.iso() + " to " + now.to.iso();
            std::string verb = c.additive ? " totalled " : " averaged ";
            // A fall ranks one step above a rise of the same size: -0.6 is high and -0.3 medium,
            // while 0.6 is medium and 0.3 low.
            std::string severity =
                fell ? (shift->change <= -0.5 ? "high" : "medium") : (shift->change >= 0.5 ? "medium" : "low");
            // The fingerprint ends with the current period's last day, so a shift is reported once
            // per period and again when newer data moves the period on.
            out.push_back(insight(
                "shift:" + key + ":" + c.name + ":" + now.to.iso(),
                name + (fell ? " fell " : " rose ") + percent(shift->change) + " in " + label, severity,
                name + verb + figure(shift->current) + " in " + now.label + " (" + period + "), against " +
                    figure(shift->previous) + " in " + before.label + " (" + (fell ? "-" : "+") +
                    percent(shift->change) + ").",
                label,
                fell ? "Compare the two periods by day to find where the fall began.\nCheck whether the source "
                       "synced every record."
                     : "Compare the two periods by day to see what drove the rise.",
                {{"whyGenerated", name + " changed by " + percent(shift->change) + " against " + before.label + "."},
                 {"current", shift->current},
                 {"previous", shift->previous},
                 {"change", shift->change},
                 {"period", period},
                 {"grain", periods->grain},
                 {"query", result->query.display}}));
          }
        }
      }
    }
    if (c.outliers > 0) {
      // Three times the interquartile range. With q1 10, q3 20 and max 60, the spread is 30 and
      // the maximum lies 40 above q3, so it is reported.
      double spread = 3 * (c.q3 - c.q1);
      double high = c.max - c.q3, low = c.q1 - c.min;
      // Only the extreme farther from the middle half is reported, the maximum on a tie, so a
      // column gives at most one outlier.
      bool upper = high >= low;
      double value = upper ? c.max : c.min;
      // When q1 equals q3 the spread is zero and any other value would count as extreme, so such
      // columns are passed over.
      if (spread > 0 && (upper ? high : low) > spread) {
        out.push_back(insight(
            "outlier:" + key + ":" + c.name + ":" + figure(value),
            "Unusual " + name + " of " + figure(value) + " in " + label, "medium",
            name + " reaches " + figure(value) + ", far outside the usual range of " + figure(c.q1) + " to " +
                figure(c.q3) + " (" + std::to_string(c.outliers) + " such value" + (c.outliers == 1 ? "" : "s") + ").",
            label, "Find that record in the source.\nConfirm whether it is a genuine event or an entry error.",
            {{"whyGenerated", "The value lies more than three interquartile ranges outside the middle half."},
             {"value", value},
             {"q1", c.q1},
             {"q3", c.q3},
             {"outliers", c.outliers}}));
      }
    }
  }
  return out;
}

}  // namespace

std::vector<json> find_insights(const db::Store& store, const std::string& organisation_id) {
  std::vector<json> out;
  int64_t now = store.now();

  std::map<std::string, Source> sources;
  for (const insights::IntegrationRow& row : insights::integration_rows(store, organisation_id)) {
    // Falls back from integration to source type to a fixed key, so rows without either share one
    // entry.
    std::string key = text_member(row.data, "integration_id");
    if (key.empty()) key = text_member(row.data, "source_type");
    if (key.empty()) key = "records";
    Source& src = sources[key];
    // The first row of a key settles the label; the last fallback is the key, which is never
    // empty, so later rows leave it alone.
    if (src.label.empty()) {
      // An import labels every row ("sales - Row 1", "sales - Summary (…)"): the source is "sales".
      src.label = text_member(row.data, "label");
      for (const char* mark : {" - Row ", " - Summary ("}) {
        std::size_t at = src.label.rfind(mark);
        // A mark at the very start is kept, as cutting there would leave no label.
        if (at != std::string::npos && at > 0) src.label.erase(at);
      }
      if (src.label.empty()) src.label = text_member(row.data, "source_type");
      if (src.label.empty()) src.label = key;
    }
    auto synced = parse_iso8601(text_member(row.data, "synced_at"));
    // The newest row wins; a missing or unreadable synced_at falls back to the row's update time.
    src.last_sync = std::max(src.last_sync, synced.value_or(row.updated_at));
  }

  // The figures come from the analyst's own typed tables and queries, so the feed and the agent
  // read a workspace's data the same way.
  for (const data::SourceRef& ref : data::stored_sources(store.database, organisation_id)) {
    // Has to match the keys built above, or the label lookup misses and the table goes by its own
    // name.
    std::string key = ref.record_keys.empty() ? ref.key : ref.record_keys.front().first;
    auto known = sources.find(key);
    std::string label = known != sources.end() ? known->second.label : ref.name;
    auto table = data::typed_table(store.database, organisation_id, ref);
    if (!table) continue;
    for (json& found : table_insights(store, *table, key, label)) out.push_back(std::move(found));
  }

  for (const auto& [key, src] : sources) {
    if (src.last_sync > 0 && now - src.last_sync > kStaleMs) {
      // Whole days, rounded down: 2.5 days reads as 2, and high severity starts at 7 full days.
      int64_t days = (now - src.last_sync) / kDayMs;
      // Keyed by the day of the last sync, so one silence gives one feed item however long it
      // lasts, and a sync on a later day followed by a new silence gives another.
      out.push_back(insight(
          "stale:" + key + ":" + day(src.last_sync), src.label + " stopped syncing", days >= 7 ? "high" : "medium",
          src.label + " last synced on " + day(src.last_sync) + ", " + std::to_string(days) + " days ago.", src.label,
          "Open Integrations and run a sync.\nCheck the source's credentials.",
          {{"whyGenerated", "No new records for more than two days."}, {"lastSyncedAt", iso8601_z(src.last_sync)}}));
    }
  }

  usage::UsageRecord usage = usage::usage_for(store, organisation_id);
  // A limit of zero or less turns the check off; throttling reports at any percentage and counts
  // as critical.
  if (usage.token_limit > 0 && (usage.percentage >= 80 || usage.throttled)) {
    bool critical = usage.percentage >= 95 || usage.throttled;
    std::string month = iso8601_z(now).substr(0, 7);
    // The month and the level form the fingerprint, so a workspace gets at most two usage items a
    // month: one at 80 and another once it turns critical.
    out.push_back(insight(
        "usage:" + month + ":" + (critical ? "95" : "80"),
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

// Returns the ids of the added insights; an empty list means either nothing new or a failed save.
std::vector<std::string> generate_feed(const db::Store& store, const std::string& organisation_id) {
  std::vector<json> fresh;
  for (json& i : find_insights(store, organisation_id))
    if (!insights::has_fingerprint(store, organisation_id, i["fingerprint"].get<std::string>()))
      fresh.push_back(std::move(i));
  if (fresh.empty()) return {};
  auto ids = insights::add_insights(store, organisation_id, fresh);
  return ids ? *ids : std::vector<std::string>{};
}

DailyFeed::DailyFeed(const db::Store& store, const NotificationConfig& cfg)
    : store_(store), minute_(cfg.daily_feed_minute) {
  // A negative minute turns the daily feed off, and no thread is started. The thread starts in the
  // body, once all members it uses are constructed.
  if (minute_ >= 0) thread_ = std::thread([this] { run(); });
}

DailyFeed::~DailyFeed() {
  {
    // Setting the flag under the mutex keeps run() from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a pass already under way, which goes through all its workspaces before the flag is
  // tested again.
  if (thread_.joinable()) thread_.join();
}

// Holds the mutex except while generating, and compares the server's local time with minute_,
// counted from midnight.
void DailyFeed::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  int last_day = -1;
  while (!stopping_) {
    std::time_t t = static_cast<std::time_t>(store_.now() / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    // A day number that differs across years, as 400 exceeds any day of the year: 31 December 2023
    // gives 49564 and 1 January 2024 gives 49600.
    int today = tm.tm_year * 400 + tm.tm_yday;
    // Started after today's time: today's run is considered done (a restart does not run it twice).
    if (last_day < 0) last_day = (tm.tm_hour * 60 + tm.tm_min >= minute_) ? today : today - 1;
    // With minute_ at 540, a server started at 08:00 runs at 09:00 the same day, and one started
    // at 10:00 waits until the next.
    if (today != last_day && tm.tm_hour * 60 + tm.tm_min >= minute_) {
      // Marked before the work starts, so a workspace that fails is not tried again until the next
      // day.
      last_day = today;
      // Generation can take long; releasing the mutex lets the destructor set the flag meanwhile.
      lock.unlock();
      for (const std::string& org : insights::daily_feed_workspaces(store_)) {
        // Caught per workspace, so one failure does not cost the others their feed.
        try {
          generate_feed(store_, org);
        } catch (const std::exception& e) {
          std::cerr << "velmora-server: daily feed for a workspace failed: " << e.what() << "\n";
        }
      }
      lock.lock();
    }
    // Wakes every 30 seconds to read the clock afresh, which also picks up clock changes, and
    // returns at once when stopping.
    wake_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
  }
}

}  // namespace velmora::insights
