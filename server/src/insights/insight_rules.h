// When a measure's move between two periods counts as a finding. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora::insights {

struct Shift {
  double current = 0;   // total of the current period
  double previous = 0;  // total of the period before
  double change = 0;    // (current - previous) / |previous|
};

inline constexpr double kSharpChange = 0.30;

// A sharp shift: at least two rows in each period, a non-zero previous total and a change of at
// least 30 % either way; nothing otherwise.
std::optional<Shift> shift_of(double current, double previous, int64_t current_rows, int64_t previous_rows);

}  // namespace velmora::insights
