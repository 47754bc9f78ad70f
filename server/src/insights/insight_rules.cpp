#include "insights/insight_rules.h"

#include <algorithm>
#include <cmath>

namespace velmora::insights {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr double kOutlierScore = 3.5;

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

std::optional<Shift> sharp_shift(const std::vector<Point>& series) {
  if (series.empty()) return std::nullopt;
  int64_t newest = 0;
  for (const Point& p : series) newest = std::max(newest, p.at_ms);
  // Whole days: the current period is the newest day and the six before it.
  int64_t end = newest - newest % kDayMs + kDayMs;
  Shift s;
  s.period_end_ms = end - kDayMs;
  int current_n = 0, previous_n = 0;
  for (const Point& p : series) {
    if (p.at_ms >= end - 7 * kDayMs && p.at_ms < end) s.current += p.value, ++current_n;
    else if (p.at_ms >= end - 14 * kDayMs && p.at_ms < end - 7 * kDayMs) s.previous += p.value, ++previous_n;
  }
  if (current_n < 2 || previous_n < 2 || s.previous == 0) return std::nullopt;
  s.change = (s.current - s.previous) / std::fabs(s.previous);
  if (std::fabs(s.change) < kSharpChange) return std::nullopt;
  return s;
}

std::optional<Outlier> strongest_outlier(const std::vector<Point>& series) {
  if (series.size() < 8) return std::nullopt;
  std::vector<double> values;
  for (const Point& p : series) values.push_back(p.value);
  double median = median_of(values);
  std::vector<double> deviations;
  double mean_deviation = 0;
  for (double v : values) deviations.push_back(std::fabs(v - median)), mean_deviation += std::fabs(v - median);
  mean_deviation /= static_cast<double>(values.size());
  double mad = median_of(deviations);
  double scale = mad > 0 ? mad / 0.6745 : mean_deviation * 1.2533;
  if (scale <= 0) return std::nullopt;
  std::optional<Outlier> best;
  for (const Point& p : series) {
    double score = (p.value - median) / scale;
    if (std::fabs(score) > kOutlierScore && (!best || std::fabs(score) > std::fabs(best->score))) best = Outlier{p, median, score};
  }
  return best;
}

}  // namespace velmora::insights
