// The findings the feed looks for in a workspace's figures, as pure functions over plain series:
// a measure that moved sharply against the previous period, and a value far outside the rest.
// No I/O; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::insights {

struct Point {
  int64_t at_ms = 0;  // the record's date
  double value = 0;
  std::string record;  // which record, for the evidence
};

struct Shift {
  double current = 0;   // total of the last 7 days up to the newest date
  double previous = 0;  // total of the 7 days before
  double change = 0;    // (current - previous) / |previous|
  int64_t period_end_ms = 0;
};

inline constexpr double kSharpChange = 0.30;

// A change of at least 30 % between the two 7-day periods ending at the newest point, each with
// at least two points and a non-zero previous total; nothing otherwise.
std::optional<Shift> sharp_shift(const std::vector<Point>& series);

struct Outlier {
  Point point;
  double median = 0;
  double score = 0;  // robust z-score
};

// The most extreme value whose robust z-score (median and median absolute deviation, the mean
// absolute deviation when that is 0) exceeds 3.5, among at least 8 values.
std::optional<Outlier> strongest_outlier(const std::vector<Point>& series);

}  // namespace velmora::insights
