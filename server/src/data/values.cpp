/*
 * Reads raw cell text as numbers, dates and booleans, and judges from a column's values what kind
 * it holds. The parsers take one cell each and return nothing when the text does not fit. Dates
 * such as 03/04/2024 are ambiguous alone, so date_order_of looks over the column first and its
 * answer is passed to parse_date_value, as infer_kind does. Day converts to and from a running day
 * number, on which weekdays rest. Tables that keep year, quarter and month apart are handled by
 * find_calendar_columns, whose result then writes a date per row. Nothing but constant tables is
 * kept between calls.
 */
#include "data/values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace velmora::data {

namespace {

// infer_kind judges at most this many non-blank values, and a kind needs the share below among
// them: 450 of 500, or 9 of 10.
constexpr std::size_t kKindSample = 500;
constexpr double kKindShare = 0.9;

// The result is a view into the caller's text and lives no longer than it. The casts to unsigned
// char matter here and below: the ctype functions are undefined for negative values, which bytes
// of UTF-8 text can be where char is signed.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Optional minus, digits, optionally a point and digits.
bool is_plain_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (digits == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  ++i;
  std::size_t fraction = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++fraction;
  // A point needs digits after it and nothing may follow them, so "12." and "1.2.3" are refused,
  // as ".5" and "1e5" are by the checks above.
  return fraction > 0 && i == text.size();
}

bool starts_with(std::string_view text, std::size_t at, std::string_view what) {
  return text.substr(at, what.size()) == what;
}

// Reads up to `max` digits at `at`; nothing when there are fewer than `min`.
std::optional<int> digits_at(std::string_view text, std::size_t& at, std::size_t min, std::size_t max) {
  // `at` moves past the digits read even when there are too few, so a caller that gets nothing
  // must not go on from it. Reading stops at `max`: "12345" with a maximum of 4 gives 1234 and
  // leaves `at` on the 5. The callers' maximum of 9 digits or fewer keeps the value within an int.
  std::size_t start = at;
  int value = 0;
  while (at < text.size() && at - start < max && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at - start < min) return std::nullopt;
  return value;
}

// What may follow the date part of an ISO date-time: "T" or a blank, a time, fraction and zone.
bool is_time_tail(std::string_view tail) {
  if (tail.empty()) return true;
  if (tail[0] != 'T' && tail[0] != 't' && tail[0] != ' ') return false;
  std::size_t i = 1;
  // Hours and minutes are required, seconds and fraction optional. Only the shape is tested and
  // the numbers are dropped, since callers keep the day alone.
  if (!digits_at(tail, i, 2, 2) || i >= tail.size() || tail[i] != ':') return false;
  ++i;
  if (!digits_at(tail, i, 2, 2)) return false;
  if (i < tail.size() && tail[i] == ':') {
    ++i;
    if (!digits_at(tail, i, 2, 2)) return false;
    if (i < tail.size() && tail[i] == '.') {
      ++i;
      if (!digits_at(tail, i, 1, 9)) return false;
    }
  }
  if (i == tail.size()) return true;
  // Exports write the zone after a space too: "17:46:00 +0000", "09:12 UTC", "10:30 PM".
  if (tail[i] == ' ') {
    std::string zone;
    for (char c : tail.substr(i + 1)) zone.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (zone == "UTC" || zone == "GMT" || zone == "Z" || zone == "AM" || zone == "PM") return true;
    // After a blank that no zone word follows, only a final Z or a signed offset is still
    // accepted, so the blank is stepped over and the checks below go on.
    ++i;
    if (i >= tail.size()) return false;
  }
  if ((tail[i] == 'Z' || tail[i] == 'z') && i + 1 == tail.size()) return true;
  if (tail[i] != '+' && tail[i] != '-') return false;
  ++i;
  if (!digits_at(tail, i, 2, 2)) return false;
  // The colon and the offset's minutes are optional: "+05", "+0530" and "+05:30" all pass.
  if (i < tail.size() && tail[i] == ':') ++i;
  if (i < tail.size() && !digits_at(tail, i, 2, 2)) return false;
  return i == tail.size();
}

int full_year(int year, std::size_t written_digits) {
  // The count of written digits decides, not the value: "0024" stays year 24, while "24" becomes
  // 2024. Two-digit years turn at 50, so 49 is 2049 and 50 is 1950.
  if (written_digits > 2) return year;
  return year >= 50 ? 1900 + year : 2000 + year;
}

}  // namespace

std::optional<double> parse_number_value(std::string_view raw) {
  std::string_view text = trimmed(raw);
  if (text.empty()) return std::nullopt;
  // Brackets mark a negative amount, as in accounts: "(1,234.50)" is kept as "1234.50" and
  // returned as -1234.5. This is noted before the loop drops the brackets.
  bool negative = text.front() == '(' && text.back() == ')';
  std::string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A percent sign is dropped without dividing, so "12%" gives 12, and commas are dropped as
    // thousands marks.
    if (c == '(' || c == ')' || c == ',' || c == '$' || c == '%' || std::isspace(static_cast<unsigned char>(c)))
      continue;
    if (c == '+' && kept.empty()) continue;      // "+5", as changes are written
    if (starts_with(text, i, "\xE2\x82\xAC")) {  // €
      // Together with the loop's own step this passes the sign's three bytes; the pound and yen
      // signs below have two.
      i += 2;
      continue;
    }
    if (starts_with(text, i, "\xC2\xA3") || starts_with(text, i, "\xC2\xA5")) {  // £ ¥
      i += 1;
      continue;
    }
    kept.push_back(c);
  }
  // What is left must be plain digits, which keeps strtod from accepting forms it knows itself,
  // such as "inf", "nan", hexadecimal or exponents. Text like "12 apples" fails here.
  if (!is_plain_number(kept)) return std::nullopt;
  double value = std::strtod(kept.c_str(), nullptr);
  // The test on the sign keeps "(-5)" at -5 instead of turning it positive, and "(0)" from
  // becoming minus zero.
  if (negative && value > 0) value = -value;
  return value;
}

// Counts days from 1970-01-01, which is 0; earlier days are negative. The year is taken to start
// in March, so a leap day falls at its end and does not shift later months. Years are grouped in
// eras of 400, each 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe
// 135080, and 584388 + 135080 - 719468 = 0.
int64_t Day::serial() const {
  // Days from civil, proleptic Gregorian calendar.
  int y = year - (month <= 2 ? 1 : 0);
  // Integer division rounds towards zero, so 399 is taken off first to round negative years down.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // (153 * m + 2) / 5 gives the days before month m counted from March: 0, 31, 61, 92 and so on.
  int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Undoes serial() step by step, with the same eras and March-based years; a change to one must be
// matched in the other.
Day Day::from_serial(int64_t z) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399, where a bare division would give 400, a year outside the
  // era.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  return Day{static_cast<int>(y + (m <= 2 ? 1 : 0)), m, d};
}

std::string Day::iso() const {
  char buffer[16];
  // Zero padding makes the texts of years 1 to 9999 sort in date order.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  // The month must be at least 1, since 0 would give a negative index.
  return kDays[(month - 1) % 12];
}

std::optional<Day> make_day(int year, int month, int day) {
  // The order of the tests matters: days_in_month is asked only once the month is known to be 1 to
  // 12. 2023-02-29 is refused, not moved to March.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return std::nullopt;
  }
  return Day{year, month, day};
}

Day add_months(Day day, int months) {
  // Counting months from year 0 makes the carry over a year's end a plain division. 2024-01-31
  // plus 1 gives 24289, so year 2024 and month 2, and day 31 is cut to 29. The cut is not undone
  // on the way back: a month less gives January 29. `months` may be negative while the index stays
  // at 0 or above.
  int index = day.year * 12 + (day.month - 1) + months;
  Day out{index / 12, index % 12 + 1, day.day};
  if (out.day > days_in_month(out.year, out.month)) out.day = days_in_month(out.year, out.month);
  return out;
}

int weekday(const Day& day) {
  int64_t serial = day.serial();  // 1970-01-01 was a Thursday
  // Monday is 0 and Sunday 6: serial 0 gives 10 % 7 = 3, a Thursday. The added 7 serves days
  // before 1970, where % gives a negative result: serial -1 gives 9 % 7 = 2, Wednesday.
  return static_cast<int>(((serial % 7) + 7 + 3) % 7);
}

namespace {

const char* const kMonthWords[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kMonthFull[] = {"january", "february", "march",     "april",   "may",      "june",
                                  "july",    "august",   "september", "october", "november", "december"};

// "Jan", "January", "Sept" in any letter case: the month, else 0.
int month_word(std::string_view word) {
  std::string lower;
  for (char c : word) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Allows for a shortened form with its point, such as "Jan." or "Sept.".
  if (lower.size() > 1 && lower.back() == '.') lower.pop_back();
  for (int m = 0; m < 12; ++m) {
    if (lower == kMonthWords[m] || lower == kMonthFull[m] || (m == 8 && lower == "sept")) return m + 1;
  }
  return 0;
}

bool weekday_word(std::string_view word) {
  static const char* const kDays[] = {"mon",      "tue",    "wed",     "thu",       "fri",      "sat",
                                      "sun",      "monday", "tuesday", "wednesday", "thursday", "friday",
                                      "saturday", "sunday", "tues",    "thur",      "thurs"};
  std::string lower;
  for (char c : word) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  for (const char* d : kDays) {
    if (lower == d) return true;
  }
  return false;
}

bool all_digits(std::string_view word) {
  // An empty word is refused, so the std::stoi calls guarded by this check never get one, on which
  // they would throw.
  if (word.empty()) return false;
  for (char c : word) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A time of day after a date: "16:46", "4:46:10", "10:30 PM".
bool is_clock(std::string_view word) {
  std::size_t i = 0;
  if (!digits_at(word, i, 1, 2) || i >= word.size() || word[i] != ':') return false;
  ++i;
  if (!digits_at(word, i, 2, 2)) return false;
  if (i < word.size() && word[i] == ':') {
    ++i;
    if (!digits_at(word, i, 2, 2)) return false;
  }
  return i == word.size();
}

// Dates that name their month: "Jan 1 2005", "January 1, 2005", "1 Jan 2005", "01-Jan-2005",
// "Nov 20 2009 10:00", "Mon, Jan 1 2005", "March 2024".
std::optional<Day> named_month_date(std::string_view text) {
  // Runs of separators count as one, so "Mon, Jan 1 2005 10:30 PM" splits into six words. The
  // weekday, then PM, then the clock are taken off, leaving "Jan", "1", "2005". PM has to go
  // before the clock, which is only looked for as the last word.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-' || text[i] == '/')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '-' && text[i] != '/') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  if (!words.empty() && weekday_word(words.front())) words.erase(words.begin());
  // A time of day at the end ("10:30", "10:30 PM") is no part of the day.
  if (!words.empty()) {
    std::string_view last = words.back();
    if (last == "AM" || last == "PM" || last == "am" || last == "pm") words.pop_back();
  }
  if (!words.empty() && is_clock(words.back())) words.pop_back();
  if (words.size() < 2 || words.size() > 3) return std::nullopt;
  int month = 0;
  int day = 1;
  int year = 0;
  std::size_t year_digits = 0;
  auto day_of = [](std::string_view w) -> std::optional<int> {
    std::string_view digits = w;
    for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
      // The word must be longer than the suffix so that digits remain: "1st" gives 1, while a bare
      // "st" is kept and then fails the digit test.
      if (digits.size() > suffix.size() && digits.substr(digits.size() - suffix.size()) == suffix) {
        digits.remove_suffix(suffix.size());
        break;
      }
    }
    if (digits.size() > 2 || !all_digits(digits)) return std::nullopt;
    return std::stoi(std::string(digits));
  };
  auto year_of = [&](std::string_view w) {
    if (!all_digits(w) || (w.size() != 4 && w.size() != 2)) return false;
    year = std::stoi(std::string(w));
    year_digits = w.size();
    return true;
  };
  // Two words are a month and a year, never a month and a day: "Mar 24" is March 2024. The day
  // stays at 1.
  if (words.size() == 2) {
    // "March 2024", "Mar-24"
    month = month_word(words[0]);
    if (!month || !year_of(words[1])) return std::nullopt;
  } else if ((month = month_word(words[0]))) {
    auto d = day_of(words[1]);
    if (!d || !year_of(words[2])) return std::nullopt;
    day = *d;
  } else if ((month = month_word(words[1]))) {
    auto d = day_of(words[0]);
    if (!d || !year_of(words[2])) return std::nullopt;
    day = *d;
  } else {
    return std::nullopt;
  }
  // The day's range is checked only here, so "Feb 30 2005" gives nothing.
  return make_day(full_year(year, year_digits), month, day);
}

}  // namespace

std::optional<Day> parse_date_value(std::string_view raw, DateOrder order) {
  std::string_view text = trimmed(raw);
  // A bare number is no date, so "2024" and "20240115" are left to the number parser.
  if (text.empty() || is_plain_number(text)) return std::nullopt;
  if (std::isalpha(static_cast<unsigned char>(text.front()))) return named_month_date(text);
  if (text.find('-') == std::string_view::npos && text.find('/') == std::string_view::npos &&
      text.find(' ') == std::string_view::npos && text.find('.') == std::string_view::npos)
    return std::nullopt;
  std::size_t i = 0;
  std::size_t first_start = i;
  auto first = digits_at(text, i, 1, 4);
  if (!first || i >= text.size()) return std::nullopt;
  std::size_t first_digits = i - first_start;
  char separator = text[i];
  // An ordinal day comes through here as well: in "1st Jan 2005" the separator is "s" and the
  // letter after it sends the text on. When nothing follows the separator, the separator itself is
  // tested, which keeps the index inside the text.
  if (separator == ' ' ||
      (first_digits <= 2 && std::isalpha(static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i])))) {
    return named_month_date(text);  // "1 Jan 2005", "01-Jan-2005"
  }
  if (separator != '-' && separator != '/' && separator != '.') return std::nullopt;
  ++i;
  if (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) return named_month_date(text);
  auto second = digits_at(text, i, 1, 2);
  // Both separators must be the same, so "1/2-2024" is refused.
  if (!second || i >= text.size() || text[i] != separator) return std::nullopt;
  ++i;
  std::size_t third_start = i;
  auto third = digits_at(text, i, 1, 4);
  if (!third) return std::nullopt;
  std::size_t third_digits = i - third_start;
  std::string_view tail = text.substr(i);
  if (first_digits == 4) {
    // Year first: ISO, year/month/day or year.month.day, each with an optional time.
    if (third_digits > 2) return std::nullopt;
    if (!is_time_tail(tail)) return std::nullopt;
    // Only the dashed form may join its time with a T: "2024-01-15T10:00" is read,
    // "2024/01/15T10:00" is not.
    if (separator != '-' && !tail.empty() && tail[0] != ' ') return std::nullopt;
    return make_day(*first, *second, *third);
  }
  // Month/day/year, as the common slash form is read; day first only when the column says so.
  if (first_digits > 2 || (third_digits != 2 && third_digits != 4)) return std::nullopt;
  if (!tail.empty() && (tail[0] != ' ' || !is_time_tail(tail))) return std::nullopt;
  // Dotted dates are read day first whatever order the caller passed.
  if (separator == '.' && order != DateOrder::kDayFirst) order = DateOrder::kDayFirst;  // 15.01.2024
  // "03/04/2024" is March 4 by month and April 3 by day. The numbers are never swapped to make a
  // date fit: "15/01/2024" read month first asks for month 15 and gives nothing.
  int month = order == DateOrder::kDayFirst ? *second : *first;
  int day = order == DateOrder::kDayFirst ? *first : *second;
  return make_day(full_year(*third, third_digits), month, day);
}

DateOrder date_order_of(const std::vector<std::string_view>& values) {
  // Day first when some value's first number cannot be a month and none's second number can't be a day-of-month…
  bool day_first = false;
  for (std::string_view raw : values) {
    std::string_view text = trimmed(raw);
    std::size_t i = 0;
    // At most two digits are read, so in "2024-01-05" the character after "20" is no separator and
    // the value is passed over; year-first dates say nothing about the order.
    auto first = digits_at(text, i, 1, 2);
    if (!first || i >= text.size() || (text[i] != '/' && text[i] != '-' && text[i] != '.')) continue;
    char separator = text[i];
    ++i;
    auto second = digits_at(text, i, 1, 2);
    if (!second || i >= text.size() || text[i] != separator) continue;
    // One such value settles the column at once, even after others that pointed to day first.
    if (*second > 12) return DateOrder::kMonthFirst;  // proves month first
    if (*first > 12) day_first = true;
  }
  // When no number is above 12 the values prove nothing, and month first is the default.
  return day_first ? DateOrder::kDayFirst : DateOrder::kMonthFirst;
}

// Tells whether adding up the column makes sense, going by its unit, the words of its name and,
// for years, its range. Anything not recognised as a level, rate or label counts as additive.
bool is_additive_column(std::string_view name, std::string_view unit, double min, double max) {
  if (unit == "%") return false;
  // The name's words, split at anything but letters and where lower case meets upper case.
  std::vector<std::string> words;
  std::string current;
  char previous = 0;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // "unitPrice" splits into "unit" and "price", while capitals in a row stay together, so "GDP"
    // is one word.
    bool boundary = std::isupper(u) && std::islower(static_cast<unsigned char>(previous));
    if (!std::isalpha(u) || boundary) {
      if (!current.empty()) words.push_back(current);
      current.clear();
    }
    if (std::isalpha(u)) current.push_back(static_cast<char>(std::tolower(u)));
    previous = c;
  }
  if (!current.empty()) words.push_back(current);
  static const char* const kLevels[] = {
      "price",   "prices",       "rate",      "rates",    "ratio",      "temp",      "temperature", "percent",
      "pct",     "percentage",   "rating",    "ratings",  "score",      "scores",    "avg",         "average",
      "mean",    "median",       "index",     "level",    "age",        "year",      "lat",         "latitude",
      "lon",     "lng",          "longitude", "humidity", "pressure",   "speed",     "wind",        "unemp",
      "infl",    "inflation",    "cpi",       "pop",      "population", "margin",    "close",       "open",
      "high",    "low",          "share",     "balance",  "stars",      "grade",     "rank",        "ranking",
      "latency", "satisfaction", "nps",       "csat",     "visibility", "elevation", "altitude",    "weight",
      "height",  "yield",        "interest",  "tbilrate", "rank",       "month",     "day",         "quarter"};
  for (const std::string& w : words) {
    // Whole words are compared, so "age" does not rule out "page_views" or "storage".
    for (const char* level : kLevels) {
      if (w == level) return false;
    }
  }
  // A column of plain years or of scores on a small scale.
  if (min >= 1800 && max <= 2100 && max - min < 300) {
    for (const std::string& w : words) {
      if (w == "yr" || w == "fy") return false;
    }
  }
  return true;
}

bool is_boolean_value(std::string_view raw) {
  std::string_view text = trimmed(raw);
  // The accepted words run from "no" to "false", so other lengths are turned away before any
  // copying. "1" and "0" are not booleans here and stay numbers.
  if (text.size() < 2 || text.size() > 5) return false;
  std::string lower;
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "true" || lower == "false" || lower == "yes" || lower == "no";
}

const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kNumber: return "number";
    case ColumnKind::kDate: return "date";
    case ColumnKind::kBoolean: return "boolean";
    case ColumnKind::kText: return "text";
  }
  return "text";
}

// Each value may count for several kinds, and the order of the tests at the end decides: number,
// then date, then boolean. Nine numbers and one "n/a" make a share of 0.9, hence a number column.
ColumnKind infer_kind(const std::vector<std::string_view>& values) {
  std::size_t seen = 0;
  std::size_t numbers = 0;
  std::size_t dates = 0;
  std::size_t booleans = 0;
  // The order is worked out from all the values, beyond the sample, and must be known before the
  // first date is read.
  DateOrder order = date_order_of(values);
  for (std::string_view value : values) {
    // Blanks are skipped before counting, so they neither use up the sample nor lower a share.
    if (trimmed(value).empty()) continue;
    if (seen == kKindSample) break;
    ++seen;
    if (parse_number_value(value)) ++numbers;
    if (parse_date_value(value, order)) ++dates;
    if (is_boolean_value(value)) ++booleans;
  }
  // A column of blanks is text; returning here also avoids dividing by zero below.
  if (seen == 0) return ColumnKind::kText;
  auto share = [&](std::size_t count) { return static_cast<double>(count) / static_cast<double>(seen) >= kKindShare; };
  if (share(numbers)) return ColumnKind::kNumber;
  if (share(dates)) return ColumnKind::kDate;
  if (share(booleans)) return ColumnKind::kBoolean;
  return ColumnKind::kText;
}

namespace {

std::string lower_trimmed(std::string_view text) {
  std::string lower;
  for (char c : trimmed(text)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower;
}

bool one_of(const std::string& name, std::initializer_list<const char*> words) {
  for (const char* w : words) {
    if (name == w) return true;
  }
  return false;
}

// A whole number written plainly ("2008", "3", "1959.0"), within [low, high]; else 0.
int whole_number(std::string_view text, int low, int high) {
  std::string t = lower_trimmed(text);
  // Only digits and points may pass, because parse_number_value alone would also take "$2,008" or
  // "(3)".
  if (t.empty() ||
      !std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }))
    return 0;
  auto n = parse_number_value(t);
  // 0 stands for "not read", so `low` must be above 0, as it is for the callers here. "1959.0"
  // passes as whole, "2008.5" does not.
  if (!n || *n != std::floor(*n) || *n < low || *n > high) return 0;
  return static_cast<int>(*n);
}

// "2008", "2008.0" → 2008; 0 for anything but a plain year.
int plain_year(std::string_view text) { return whole_number(text, 1800, 2200); }

// "3", "3.0", "Q3", "q3" → 3; 0 otherwise.
int quarter_of(std::string_view text) {
  std::string t = lower_trimmed(text);
  if (t.size() == 2 && t[0] == 'q') t.erase(0, 1);
  return whole_number(t, 1, 4);
}

// "3", "03", "Mar", "March" → 3; 0 otherwise.
int month_of(std::string_view text) {
  if (int m = whole_number(text, 1, 12)) return m;
  return month_word(lower_trimmed(text));
}

}  // namespace

// Looks for a year column and, beside it, a quarter or month column. A name alone is not enough:
// the sampled values must read as well, so a column called "Q" holding free text is not taken. For
// each part the first column that fits wins.
std::optional<CalendarColumns> find_calendar_columns(
    const std::vector<std::string>& names, std::size_t rows,
    const std::function<std::string_view(std::size_t column, std::size_t row)>& cell) {
  // Every non-blank value of the sample must read; a column of blanks only is no calendar column.
  auto every = [&](std::size_t column, const std::function<int(std::string_view)>& reads) {
    bool any = false;
    for (std::size_t r = 0; r < rows; ++r) {
      std::string_view value = trimmed(cell(column, r));
      if (value.empty()) continue;
      if (!reads(value)) return false;
      any = true;
    }
    return any;
  };
  std::optional<CalendarColumns> out;
  std::optional<std::size_t> quarter, month;
  for (std::size_t c = 0; c < names.size(); ++c) {
    std::string name = lower_trimmed(names[c]);
    if (!out && one_of(name, {"year", "yr", "fy", "fiscal year", "fiscal_year", "calendar year"}) &&
        every(c, plain_year)) {
      out = CalendarColumns{c, std::nullopt, std::nullopt};
    } else if (!quarter && one_of(name, {"quarter", "qtr", "q", "fiscal quarter"}) && every(c, quarter_of)) {
      quarter = c;
    } else if (!month && one_of(name, {"month", "mon", "mo", "month name", "month_name"}) && every(c, month_of)) {
      month = c;
    }
  }
  // Quarter and month count only beside a year. If both are found the month is dropped, so at most
  // one of the two is set.
  if (out) {
    out->quarter = quarter;
    out->month = quarter ? std::nullopt : month;
  }
  return out;
}

std::string CalendarColumns::date_text(const std::function<std::string_view(std::size_t column)>& cell) const {
  std::string_view written = trimmed(cell(year));
  int y = plain_year(written);
  // A year that cannot be read is returned as written, without the blanks around it, so the result
  // is not always a date and a blank cell gives empty text.
  if (y == 0) return std::string(written);
  int first_month = 1;
  if (quarter) {
    // A quarter becomes its first month: Q3 gives 3 * 3 - 2 = 7, so 2008 and Q3 make "2008-07-01".
    // A quarter or month that does not read leaves January.
    if (int q = quarter_of(cell(*quarter))) first_month = q * 3 - 2;
  } else if (month) {
    if (int m = month_of(cell(*month))) first_month = m;
  }
  return Day{y, first_month, 1}.iso();
}

const std::vector<std::string>& value_units() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> kUnits = {"$", "\xE2\x82\xAC", "\xC2\xA3", "%"};
  return kUnits;
}

// Expects values in ascending order and `q` from 0 to 1, and interpolates between the two nearest
// values. For 10, 20, 30, 40 and q = 0.5 the position is 1.5, so the result is 20 + 10 * 0.5 = 25.
double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  double at = q * static_cast<double>(sorted.size() - 1);
  auto low = static_cast<std::size_t>(std::floor(at));
  // At q = 1 `low` is already the last index, so `high` is held there instead of running past the
  // end.
  std::size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - static_cast<double>(low));
}

}  // namespace velmora::data
