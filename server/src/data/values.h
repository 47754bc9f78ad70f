// Reading cell texts the way the page's dataset profiles do: numbers with currency signs, grouping
// commas and accounting parentheses, dates in ISO and slash forms, yes/no words; the kind of a
// column from a sample of its values; and calendar arithmetic on the dates the typed tables keep
// as "YYYY-MM-DD". Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::data {

// "(1,234.50)" → -1234.5, "$ 99" → 99, "12%" → 12; "1e5", "+5" and ".5" are no numbers.
std::optional<double> parse_number_value(std::string_view text);

// A calendar day. `serial` counts days from 1970-01-01 so that ranges and weeks are plain sums.
struct Day {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int64_t serial() const;
  static Day from_serial(int64_t serial);
  std::string iso() const;  // "2024-03-01"
  bool operator==(const Day& other) const = default;
};
std::optional<Day> make_day(int year, int month, int day);  // nothing for 2024-02-30
int days_in_month(int year, int month);
Day add_months(Day day, int months);  // the day is kept, or the month's last day
int weekday(const Day& day);          // 0 = Monday … 6 = Sunday

// A date when the text holds a hyphen or a slash, is no plain number, and reads as an ISO date or
// date-time, month/day/year or year/month/day (two-digit years are 19xx from 50, else 20xx).
std::optional<Day> parse_date_value(std::string_view text);

// true, false, yes or no in any letter case.
bool is_boolean_value(std::string_view text);

enum class ColumnKind { kNumber, kDate, kBoolean, kText };
const char* kind_name(ColumnKind kind);  // "number", "date", "boolean", "text"

// The kind of a column from its values (blank ones are skipped): the first 500 are looked at and a
// kind needs nine in ten of them; numbers win over dates, dates over yes/no.
ColumnKind infer_kind(const std::vector<std::string_view>& values);

}  // namespace velmora::data
