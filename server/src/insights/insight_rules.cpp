/*
 * Measures a move against the size of the earlier total, so going from -100 to -50 counts as a
 * rise of 0.5.
 */
#include "insights/insight_rules.h"

#include <cmath>

namespace velmora::insights {

std::optional<Shift> shift_of(double current, double previous, int64_t current_rows, int64_t previous_rows) {
  if (current_rows < 2 || previous_rows < 2 || previous == 0) return std::nullopt;
  Shift s{current, previous, (current - previous) / std::fabs(previous)};
  if (std::fabs(s.change) < kSharpChange) return std::nullopt;
  return s;
}

}  // namespace velmora::insights
