// Reading cell texts the way the page's dataset profiles do: numbers with currency signs, grouping
// commas and accounting parentheses, dates in ISO and slash forms, yes/no words; the kind of a
// column from a sample of its values; and calendar arithmetic on the dates the typed tables keep
// as "YYYY-MM-DD". Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::data {

// The one number reader of cells (typed tables, profiles, the analyst and the feed):
// "(1,234.50)" → -1234.5, "$ 99" → 99, "+5" → 5, "12%" → 12; "1e5" and ".5" are no numbers.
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

// How a column writes its numeric dates: month first unless a value proves the day comes first.
enum class DateOrder { kMonthFirst, kDayFirst };

// The one date reader: ISO dates and date-times; year/month/day with or without a time
// ("2001/01/01 16:46"); month/day/year ("01/15/2024"), or day/month/year with kDayFirst; dates
// that name their month ("Jan 1 2005", "January 1, 2005", "1 Jan 2005", "01-Jan-05", "March 2024").
// Two-digit years are 19xx from 50, else 20xx. Plain numbers are no dates.
std::optional<Day> parse_date_value(std::string_view text, DateOrder order = DateOrder::kMonthFirst);

// Day first only when some value's first number is above 12 and no value's second number is.
DateOrder date_order_of(const std::vector<std::string_view>& values);

// Whether a number column adds up, from its name and values: amounts, quantities, counts and
// durations do; prices, rates, temperatures, percentages, ratings, scores, levels and plain
// years do not, and are averaged wherever a default figure is shown.
// The units a number column carries when most of its values show one: "$", "€", "£", "%".
const std::vector<std::string>& value_units();
// The q-quantile (0..1) of sorted numbers, interpolated between neighbours; 0 for none.
double quantile(const std::vector<double>& sorted, double q);

bool is_additive_column(std::string_view name, std::string_view unit, double min, double max);

// true, false, yes or no in any letter case.
bool is_boolean_value(std::string_view text);

// Periods written in columns of their own: a column of plain years ("Year", "Fiscal Year"), maybe
// with a quarter ("Q3", "3") or a month ("Mar", "March", "3") column beside it. The year column
// then reads as the first day of each row's period, so that "in 2008", "Q3 1982" and "by month"
// work on such tables. Both table builds use it on the cell texts before the columns are typed.
struct CalendarColumns {
  std::size_t year = 0;
  std::optional<std::size_t> quarter, month;
  // The year cell's text for one row, given its cells by column position: "2008-07-01"; the
  // year's own text when it is no plain year, "" when blank.
  std::string date_text(const std::function<std::string_view(std::size_t column)>& cell) const;
  bool holds_period_of(std::size_t column) const { return column == quarter || column == month; }
};
// From the column names and a sample of `rows` rows (`cell(column, row)`, trimmed); nothing when
// no column named as a year holds plain years only.
std::optional<CalendarColumns> find_calendar_columns(
    const std::vector<std::string>& names, std::size_t rows,
    const std::function<std::string_view(std::size_t column, std::size_t row)>& cell);

enum class ColumnKind { kNumber, kDate, kBoolean, kText };
const char* kind_name(ColumnKind kind);  // "number", "date", "boolean", "text"

// The kind of a column from its values (blank ones are skipped): the first 500 are looked at and a
// kind needs nine in ten of them; numbers win over dates, dates over yes/no.
ColumnKind infer_kind(const std::vector<std::string_view>& values);

}  // namespace velmora::data
