/*
 * Reads a plain English question into a QueryPlan by matching its words against the names, columns
 * and values of the tables. The text becomes a list of tokens with parallel lists for the singular
 * form, the original case and a used flag, all indexed by token position. Dates, number conditions
 * and marker words claim their tokens first, then the tables are scored on what is left, and the
 * winner's hits become filters, measure and grouping. That order matters, because a claimed token
 * is closed to later matches. Plans also go to JSON and back, and starter questions are written
 * from the same column roles.
 */
#include "data/question.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "data/question_words.h"

namespace velmora::data {

namespace {

using nlohmann::json;

// Data is historical when its newest date lies more than this many days before today: 45 days old
// is still current, 46 is not.
constexpr int64_t kHistoricalDays = 45;

const std::vector<std::string> kMonthNames = {"january", "february", "march",     "april",   "may",      "june",
                                              "july",    "august",   "september", "october", "november", "december"};
const char* kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Months count from 1, so month 3 reads name index 2 and gives "March 2024". A month outside 1 to
// 12 would index past the names.
std::string month_label(int year, int month) {
  std::string name = kMonthNames[static_cast<std::size_t>(month - 1)];
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name + " " + std::to_string(year);
}

std::string day_label(const Day& day) {
  return std::to_string(day.day) + " " + kMonthShort[day.month - 1] + " " + std::to_string(day.year);
}

// Both ends belong to the span, here and in the ranges below.
DateRange span_label(Day from, Day to) { return {from, to, day_label(from) + " – " + day_label(to)}; }

DateRange month_range(int year, int month) {
  return {Day{year, month, 1}, Day{year, month, days_in_month(year, month)}, month_label(year, month)};
}
DateRange quarter_range(int year, int quarter) {
  // The quarter's first month: quarter 2 starts at (2 - 1) * 3 + 1 = 4 and ends with the last day
  // of month 6.
  int first = (quarter - 1) * 3 + 1;
  return {Day{year, first, 1}, Day{year, first + 2, days_in_month(year, first + 2)},
          "Q" + std::to_string(quarter) + " " + std::to_string(year)};
}
DateRange year_range(int year) { return {Day{year, 1, 1}, Day{year, 12, 31}, std::to_string(year)}; }
DateRange day_range(const Day& day) { return {day, day, day_label(day)}; }

// Goes through the serial day number, so month and year ends carry over by themselves.
Day plus_days(const Day& day, int64_t days) { return Day::from_serial(day.serial() + days); }

// Gives 1 to 12 for a full name or its first three letters; "sept" is the one four-letter short
// form. The token must be lower case already. "may" matches as well, and the caller decides
// whether it is meant as a month.
std::optional<int> month_index(const std::string& token) {
  for (std::size_t m = 0; m < kMonthNames.size(); ++m) {
    const std::string& name = kMonthNames[m];
    bool abbreviation = (token.size() == 3 || (m == 8 && token == "sept")) && name.compare(0, token.size(), token) == 0;
    if (token == name || abbreviation) return static_cast<int>(m + 1);
  }
  return std::nullopt;
}

// An empty token is not a number. The callers rely on this before std::stoi, which throws on text
// without digits.
bool is_digits(const std::string& token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Four digits from 1900 to 2100. "2500" therefore stays an ordinary number, and so does "24".
std::optional<int> year_token(const std::string& token) {
  if (token.size() != 4 || !is_digits(token)) return std::nullopt;
  int year = std::stoi(token);
  if (year < 1900 || year > 2100) return std::nullopt;
  return year;
}

// Drops one ordinal ending: "21st" becomes "21" and gives 21. The ending must leave something
// before it, so a bare "th" is no day. The length of the month is not checked here; make_day does
// that once the month is known.
std::optional<int> day_number(const std::string& token) {
  std::string digits = token;
  for (const char* suffix : {"st", "nd", "rd", "th"}) {
    std::string s = suffix;
    if (digits.size() > s.size() && digits.compare(digits.size() - s.size(), s.size(), s) == 0) {
      digits.resize(digits.size() - s.size());
      break;
    }
  }
  if (digits.empty() || digits.size() > 2 || !is_digits(digits)) return std::nullopt;
  int day = std::stoi(digits);
  if (day < 1 || day > 31) return std::nullopt;
  return day;
}

// Reads "q1" to "q4"; "q5" is an ordinary word.
std::optional<int> quarter_token(const std::string& token) {
  if (token.size() == 2 && token[0] == 'q' && token[1] >= '1' && token[1] <= '4') return token[1] - '0';
  return std::nullopt;
}

// "last" stands for the fourth quarter here, but parse_point passes over it so that "last quarter"
// is read relative to the anchor.
std::optional<int> ordinal_quarter(const std::string& token) {
  static const std::map<std::string, int> kWords = {{"first", 1},  {"1st", 1},   {"second", 2},
                                                    {"2nd", 2},    {"third", 3}, {"3rd", 3},
                                                    {"fourth", 4}, {"4th", 4},   {"last", 4}};
  auto it = kWords.find(token);
  if (it == kWords.end()) return std::nullopt;
  return it->second;
}

// A date phrase found in the question: tokens [begin, end) and what they mean.
struct DateSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  DateRange range;
  bool relative = false;  // depends on today
  std::string phrase;     // the words, for the note
  // "from 2023 to 2024": the two periods named, for "growth from 2023 to 2024".
  std::optional<std::pair<DateRange, DateRange>> ends = std::nullopt;
};

// One date read at a position. `end` is the index just after its last token, and `relative` says
// that the year was worked out from the anchor, not written.
struct Point {
  std::size_t end;
  DateRange range;
  bool relative = false;
};

// A month with its most recent year on or before the anchor when the year is not written.
int implied_year(int month, const Day& anchor) { return month <= anchor.month ? anchor.year : anchor.year - 1; }

// "may 2024", "may 5" and "in may" pass; "may we see" does not.
bool month_context(const std::vector<std::string>& t, std::size_t i) {
  // "may" is a month only where a date is expected.
  static const std::set<std::string> kBefore = {"in", "of",    "during",  "since", "from", "between", "and",
                                                "to", "until", "through", "for",   "vs",   "versus"};
  if (i + 1 < t.size() && (year_token(t[i + 1]) || day_number(t[i + 1]))) return true;
  return i > 0 && kBefore.count(t[i - 1]) != 0;
}

// Tries the written forms in turn: a full date, month first, day first, a quarter, an ordinal
// quarter, a year. Nothing is consumed on failure, since the position moves only through the
// returned `end`.
std::optional<Point> parse_point(const std::vector<std::string>& t, std::size_t i, const Day& anchor) {
  if (i >= t.size()) return std::nullopt;
  const std::string& token = t[i];
  // A token with a dash or slash is a complete date or nothing; its parts are not tried
  // separately.
  if (token.find_first_of("-/") != std::string::npos) {
    if (auto day = parse_date_value(token)) return Point{i + 1, day_range(*day)};
    return std::nullopt;
  }
  if (auto month = month_index(token); month && (token != "may" || month_context(t, i))) {
    std::size_t j = i + 1;
    std::optional<int> day;
    // The day and the year are both optional, and the index moves only past a token that was read.
    // In "march 2024" the four digits are too long for a day, so they are left for the year.
    if (j < t.size() && (day = day_number(t[j]))) ++j;
    std::optional<int> year;
    if (j < t.size() && (year = year_token(t[j]))) ++j;
    // Without a written year the latest such month up to the anchor is meant: with an anchor in
    // February 2024, "january" is 2024 and "march" is 2023.
    int y = year ? *year : implied_year(*month, anchor);
    if (day) {
      // A day the month does not have gives no date, instead of falling back to the whole month.
      if (auto d = make_day(y, *month, *day)) return Point{j, day_range(*d), !year};
      return std::nullopt;
    }
    return Point{j, month_range(y, *month), !year};
  }
  // Day before month, as in "5 march 2024". If no date comes of it the later forms are still
  // tried.
  if (auto day = day_number(token); day && i + 1 < t.size()) {
    if (auto month = month_index(t[i + 1])) {
      std::size_t j = i + 2;
      std::optional<int> year;
      if (j < t.size() && (year = year_token(t[j]))) ++j;
      int y = year ? *year : implied_year(*month, anchor);
      if (auto d = make_day(y, *month, *day)) return Point{j, day_range(*d), !year};
    }
  }
  if (auto quarter = quarter_token(token)) {
    if (i + 1 < t.size()) {
      if (auto year = year_token(t[i + 1])) return Point{i + 2, quarter_range(*year, *quarter)};
    }
    // Months 1 to 3 give quarter 1, and May gives (5 - 1) / 3 + 1 = 2. A quarter later than the
    // anchor's own belongs to the year before.
    int anchor_quarter = (anchor.month - 1) / 3 + 1;
    int y = *quarter <= anchor_quarter ? anchor.year : anchor.year - 1;
    return Point{i + 1, quarter_range(y, *quarter), true};
  }
  // Takes "second quarter of 2024", "second quarter 2024" and "second quarter" alone. Leaving
  // "last" out keeps "last quarter" for the calendar rule in find_dates.
  if (auto q = ordinal_quarter(token); q && i + 1 < t.size() && t[i + 1] == "quarter" && token != "last") {
    std::size_t j = i + 2;
    if (j + 1 < t.size() && t[j] == "of" && year_token(t[j + 1])) {
      return Point{j + 2, quarter_range(*year_token(t[j + 1]), *q)};
    }
    if (j < t.size() && year_token(t[j])) return Point{j + 1, quarter_range(*year_token(t[j]), *q)};
    int anchor_quarter = (anchor.month - 1) / 3 + 1;
    return Point{j, quarter_range(*q <= anchor_quarter ? anchor.year : anchor.year - 1, *q), true};
  }
  // "2024 q2" is read as one quarter; otherwise the token stands for the whole year.
  if (auto year = year_token(token)) {
    if (i + 1 < t.size()) {
      if (auto quarter = quarter_token(t[i + 1])) return Point{i + 2, quarter_range(*year, *quarter)};
    }
    return Point{i + 1, year_range(*year)};
  }
  return std::nullopt;
}

enum class Unit { kDay, kWeek, kMonth, kQuarter, kYear };

// Accepts the plural as well. Callers for which the number matters compare the token with its
// singular themselves.
std::optional<Unit> unit_word(const std::string& token) {
  std::string s = singular(token);
  if (s == "day") return Unit::kDay;
  if (s == "week") return Unit::kWeek;
  if (s == "month") return Unit::kMonth;
  if (s == "quarter") return Unit::kQuarter;
  if (s == "year") return Unit::kYear;
  return std::nullopt;
}

// Steps back by the weekday number, so the day numbered 0 opens the week.
Day week_start(const Day& day) { return plus_days(day, -weekday(day)); }

// The calendar unit containing `day`, moved by `offset` units.
DateRange calendar_unit(Unit unit, const Day& day, int offset) {
  switch (unit) {
    case Unit::kDay: return day_range(plus_days(day, offset));
    case Unit::kWeek: {
      // Moves by whole weeks from the start of the week, so the result covers seven full days
      // whichever day was given.
      Day start = plus_days(week_start(day), 7 * offset);
      DateRange r = span_label(start, plus_days(start, 6));
      r.label = "the week of " + day_label(start);
      return r;
    }
    case Unit::kMonth: {
      // The day is set to 1 before the months are added, so a 31st cannot run into a shorter
      // month.
      Day moved = add_months(Day{day.year, day.month, 1}, offset);
      return month_range(moved.year, moved.month);
    }
    case Unit::kQuarter: {
      // Quarters are numbered in one running sequence so that an offset crosses years. The first
      // quarter of 2024 moved by -1 is 2024 * 4 + 0 - 1 = 8095, which is year 2023 and remainder
      // 3: its fourth quarter.
      int index = day.year * 4 + (day.month - 1) / 3 + offset;
      return quarter_range(index / 4, index % 4 + 1);
    }
    case Unit::kYear: return year_range(day.year + offset);
  }
  return day_range(day);
}

// Digits count up to three places, so a year is not taken for a quantity. "0" is returned as zero,
// and the callers that need a real count test for that.
std::optional<int> small_number(const std::string& token) {
  static const std::map<std::string, int> kWords = {
      {"one", 1},   {"two", 2},  {"three", 3}, {"four", 4},    {"five", 5},     {"six", 6},    {"seven", 7},
      {"eight", 8}, {"nine", 9}, {"ten", 10},  {"twelve", 12}, {"fifteen", 15}, {"twenty", 20}};
  if (auto it = kWords.find(token); it != kWords.end()) return it->second;
  if (is_digits(token) && token.size() <= 3) return std::stoi(token);
  return std::nullopt;
}

// Joins the tokens with single spaces. The phrase quoted in a note is thus the tokenised wording,
// not the user's exact text.
std::string phrase_of(const std::vector<std::string>& t, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) out += (out.empty() ? "" : " ") + t[i];
  return out;
}

// `historical`: the anchor is the data's newest date, and "last month", "this month" and
// "yesterday" all mean the latest period in the data, which the anchor lies in.
std::vector<DateSpan> find_dates(const std::vector<std::string>& t, const Day& anchor, bool historical = false) {
  std::vector<DateSpan> spans;
  // For historical data the newest date stands in for yesterday, and an offset of 0 makes "last
  // month" the month that holds it.
  Day yesterday = historical ? anchor : plus_days(anchor, -1);
  int last_offset = historical ? 0 : -1;
  Day after = plus_days(yesterday, 1);  // the day after the latest day counted
  // "since …" and "year to date" run to the latest whole day; one that starts today (on 1 January,
  // or "since" today's date) would be empty, so it covers today so far instead.
  auto up_to_latest = [&](const Day& from) {
    // Keeps the span from ending before it starts: on 1 January yesterday lies in the old year, so
    // "year to date" ends at the anchor.
    return span_label(from, from.serial() > yesterday.serial() ? anchor : yesterday);
  };
  // The loop has no step of its own. A recognised phrase moves i through add(); anything else
  // reaches the increment at the bottom. The longer phrases are tested before single dates, so
  // their parts are not read alone.
  for (std::size_t i = 0; i < t.size();) {
    const std::string& w = t[i];
    // The phrase is taken from the tokens before i moves, because i still marks its beginning.
    auto add = [&](std::size_t end, DateRange range, bool relative) {
      spans.push_back({i, end, std::move(range), relative, phrase_of(t, i, end)});
      i = end;
    };
    // Needs a date, a linking word and a second date. When one is absent the opening word is
    // passed over and the date after it is read by itself, as in "from march".
    if ((w == "between" || w == "from") && i + 1 < t.size()) {
      if (auto a = parse_point(t, i + 1, anchor); a && a->end < t.size()) {
        const std::string& link = t[a->end];
        if (link == "and" || link == "to" || link == "until" || link == "through" || link == "till") {
          if (auto b = parse_point(t, a->end + 1, anchor)) {
            Point first = *a;
            // "between March and May 2024": the first month takes the second one's year.
            if (first.relative && !b->relative && first.range.from.year != b->range.to.year) {
              // The first month is read again with the second one's year put after it. With an
              // anchor in February 2024, "march" alone gives 2023; together with "2024" it gives
              // the March that belongs to "May 2024".
              if (auto again =
                      parse_point(std::vector<std::string>{t[i + 1], std::to_string(b->range.to.year)}, 0, anchor)) {
                first.range = again->range;
                first.relative = false;
              }
            }
            DateRange r = span_label(first.range.from, b->range.to);
            // Two short labels read better than days ("March 2024 – May 2024"). From 40 characters
            // on, the label with exact days stays.
            if (first.range.label.size() + b->range.label.size() < 40)
              r.label = first.range.label + " – " + b->range.label;
            add(b->end, r, first.relative || b->relative);
            // Keeps the two periods as well as the span over both, so a growth question can set
            // one against the other.
            spans.back().ends = std::make_pair(first.range, b->range);
            continue;
          }
        }
      }
    }
    // Runs from the first day of what is named: "since march" starts on 1 March. The end depends
    // on the anchor, so the span is relative even when a year was written.
    if (w == "since" && i + 1 < t.size()) {
      if (auto a = parse_point(t, i + 1, anchor)) {
        add(a->end, up_to_latest(a->range.from), true);
        continue;
      }
    }
    // "ytd" is one token and "year to date" three, hence the two end positions.
    if (w == "ytd" || (w == "year" && i + 2 < t.size() && t[i + 1] == "to" && t[i + 2] == "date")) {
      add(w == "ytd" ? i + 1 : i + 3, up_to_latest(Day{anchor.year, 1, 1}), true);
      continue;
    }
    if (w == "today") {
      add(i + 1, day_range(anchor), true);
      continue;
    }
    if (w == "yesterday") {
      add(i + 1, day_range(yesterday), true);
      continue;
    }
    if ((w == "last" || w == "past" || w == "previous" || w == "prior") && i + 2 < t.size()) {
      if (auto n = small_number(t[i + 1])) {
        // The count must be positive and followed by a unit. `after` is the day behind the span,
        // so counting back from it includes the latest day: if yesterday was 10 March, "last 7
        // days" runs from 4 to 10 March.
        if (auto unit = unit_word(t[i + 2]); unit && *n > 0) {
          Day from = yesterday;
          switch (*unit) {
            case Unit::kDay: from = plus_days(after, -*n); break;
            case Unit::kWeek: from = plus_days(after, -7 * static_cast<int64_t>(*n)); break;
            case Unit::kMonth: from = add_months(after, -*n); break;
            case Unit::kQuarter: from = add_months(after, -3 * *n); break;
            case Unit::kYear: from = add_months(after, -12 * *n); break;
          }
          DateRange r = span_label(from, yesterday);
          r.label = "the last " + std::to_string(*n) + " " + t[i + 2] + " (" + r.label + ")";
          add(i + 3, r, true);
          continue;
        }
      }
    }
    // One whole calendar unit, asked for in the singular: on 10 March "last month" is February and
    // "this month" is March. The plural form is not read here, because "last months" names no
    // particular unit.
    if ((w == "last" || w == "previous" || w == "prior" || w == "this" || w == "current") && i + 1 < t.size()) {
      if (auto unit = unit_word(t[i + 1]); unit && singular(t[i + 1]) == t[i + 1]) {
        bool current = w == "this" || w == "current";
        add(i + 2, calendar_unit(*unit, anchor, current ? 0 : last_offset), true);
        continue;
      }
    }
    if (auto point = parse_point(t, i, anchor)) {
      // A bare number of four digits is a year only where a date may stand.
      bool bare_year = year_token(w) && point->end == i + 1;
      // The words after which four digits read as a year. "in 2000" is a date, while the number in
      // "list 2000 customers" stays a quantity. A year at the very end of the question counts too.
      static const std::set<std::string> kBefore = {"in", "of",     "during", "for", "since", "and",
                                                    "vs", "versus", "than",   "to",  "year"};
      if (!bare_year || (i > 0 && kBefore.count(t[i - 1]) != 0) || i + 1 == t.size()) {
        add(point->end, point->range, point->relative);
        continue;
      }
    }
    ++i;
  }
  return spans;
}

// Words of a column or source name: split at anything but letters and digits, and where a lower
// case letter meets an upper case one ("orderDate" → order, date); singular, lower case.
// Words of a column or source name: split at anything but letters and digits, and where a lower
// case letter meets an upper case one ("orderDate" → order, date); singular, lower case, with
// common abbreviations written out ("qty" → quantity, "realgdp" → real, gdp).
std::vector<std::string> name_words(const std::string& name) {
  std::vector<std::string> words;
  std::string current;
  char previous = 0;
  // Abbreviations are looked up on the whole piece before the singular is taken, and one piece may
  // give several words.
  auto flush = [&] {
    if (current.empty()) return;
    for (const std::string& w : expanded_abbreviation(current)) words.push_back(singular(w));
    current.clear();
  };
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    bool keep = std::isalnum(u) || u >= 0x80;
    // Splits "OrderID" into order and id. Capitals in a row stay together, so "ID" is one word.
    bool boundary = std::isupper(u) && std::islower(static_cast<unsigned char>(previous));
    if (!keep || boundary) flush();
    if (keep) current.push_back(static_cast<char>(std::tolower(u)));
    // Remembers the letter in its original case, because the stored copy is lower case and could
    // not show the change.
    previous = c;
  }
  flush();
  return words;
}

// True when some synonym group lists the word. The group's other words are not returned.
bool in_synonym_group(const std::string& word) {
  for (const auto& group : synonym_groups()) {
    if (std::find(group.begin(), group.end(), word) != group.end()) return true;
  }
  return false;
}

// Weekday and month names and their short forms read as one key: "sundays", "sunday", "sun" → d0.
std::string calendar_key(const std::string& word) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kNames = {
      {"d0", {"sun", "sunday"}},
      {"d1", {"mon", "monday"}},
      {"d2", {"tue", "tues", "tuesday"}},
      {"d3", {"wed", "weds", "wednesday"}},
      {"d4", {"thu", "thur", "thurs", "thursday"}},
      {"d5", {"fri", "friday"}},
      {"d6", {"sat", "saturday"}},
      {"m1", {"jan", "january"}},
      {"m2", {"feb", "february"}},
      {"m3", {"mar", "march"}},
      {"m4", {"apr", "april"}},
      {"m5", {"may"}},
      {"m6", {"jun", "june"}},
      {"m7", {"jul", "july"}},
      {"m8", {"aug", "august"}},
      {"m9", {"sep", "sept", "september"}},
      {"m10", {"oct", "october"}},
      {"m11", {"nov", "november"}},
      {"m12", {"dec", "december"}}};
  std::string w = word;
  // "sundays" loses its s. "tues" and "weds" have four letters and are found as they are, while
  // "thurs" becomes "thur", which is listed too.
  if (w.size() > 4 && w.back() == 's') w.pop_back();
  for (const auto& [key, forms] : kNames) {
    if (std::find(forms.begin(), forms.end(), w) != forms.end()) return key;
  }
  // The empty key means the word is no day or month, and callers must test for it: two such words
  // would otherwise look equal.
  return {};
}

// A column that identifies rows ("PassengerId", "Order ID"): counted by, never summed.
bool is_identifier(const Column& column) {
  // Compares whole words, so "Paid" is no identifier while "PassengerId" is.
  std::vector<std::string> words = name_words(column.name);
  return std::find(words.begin(), words.end(), "id") != words.end();
}

// Reads "first" to "fifth" and "1st" to "5th". The caller checks the number against the column's
// own range.
std::optional<int> ordinal_word(const std::string& word) {
  static const std::vector<std::string> kWords = {"first", "second", "third", "fourth", "fifth"};
  static const std::vector<std::string> kShort = {"1st", "2nd", "3rd", "4th", "5th"};
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (word == kWords[i] || word == kShort[i]) return static_cast<int>(i + 1);
  }
  return std::nullopt;
}

// "women" for a value female, "men" for male.
bool people_word(const std::string& word, const std::string& value) {
  // The value must be "female" or "male" in lower case, as name_words() leaves it.
  static const std::set<std::string> kWomen = {"women", "woman", "lady", "ladies", "girl"};
  static const std::set<std::string> kMen = {"men", "man", "gentleman", "gentlemen", "boy"};
  return (value == "female" && kWomen.count(word) != 0) || (value == "male" && kMen.count(word) != 0);
}

// A column word that shortens a question word: "unemploy" for unemployment, "pclass" for class.
bool shortened_form(const std::string& column_word, const std::string& word) {
  auto starts = [](const std::string& a, const std::string& b) { return a.compare(0, b.size(), b) == 0; };
  // The column word is the opening of the question's word: at least five letters, with up to six
  // more in the question. "unemploy" has 8 and "unemployment" 12, so they match.
  if (column_word.size() >= 5 && word.size() > column_word.size() && word.size() <= column_word.size() + 6 &&
      starts(word, column_word))
    return true;
  // The question's word is the ending of the column word: at least four letters, with at most two
  // in front. "pclass" ends in "class" with one letter extra.
  return word.size() >= 4 && column_word.size() > word.size() && column_word.size() <= word.size() + 2 &&
         column_word.compare(column_word.size() - word.size(), word.size(), word) == 0;
}

// A name run together from the first letters of a phrase: "psavert" for personal savings rate.
// Each word gives a leading part (the first word opens the name); a few letters may be left over.
bool run_together(const std::string& name, const std::vector<std::string>& phrase) {
  // Three letters are only ever the initials of three words ("pce").
  if (name.size() < 3 || phrase.size() < 2 || name[0] != phrase[0][0]) return false;
  if (name.size() == 3 && phrase.size() != 3) return false;
  // "psavert" against personal, saving, rate: "p" covers one letter, "sav" three, then "e" is
  // skipped and "r" covers one. That makes 5 of 7 covered with "t" left over, so it passes.
  std::size_t at = 0;
  std::size_t covered = 0;
  for (const std::string& word : phrase) {
    if (word.size() < 2 || is_filler(word)) return false;
    std::size_t found = name.find(word[0], at);
    // At most one letter of the name may be skipped between two words' parts; a wider gap would
    // match almost any phrase.
    if (found == std::string::npos || found > at + 1) return false;
    std::size_t k = 0;
    while (found + k < name.size() && k < word.size() && name[found + k] == word[k]) ++k;
    covered += k;
    at = found + k;
  }
  // At least six tenths of the letters must come from the words, and no more than two may be left
  // at the end.
  return covered * 10 >= name.size() * 6 && name.size() - at <= 2;
}

bool common_word(const std::string& lower);

// A run of question tokens, `begin` included and `end` not, that names a column, a value or a
// source.
struct Match {
  std::size_t begin = 0;
  std::size_t end = 0;
  int words = 0;       // matched words
  bool full = false;   // every word of the name matched
  bool exact = false;  // no synonym was needed
  // A full, exact name of two words scores 2 * 4 + 3 + 1 = 12, and a single exact word out of it
  // scores 5. One more matched word weighs as much as full and exact together.
  int score() const { return words * 4 + (full ? 3 : 0) + (exact ? 1 : 0); }
};

// Best consecutive match of the name's words among the question's free tokens.
std::optional<Match> match_name(const std::vector<std::string>& words, const std::vector<std::string>& sing,
                                const std::vector<bool>& used, bool allow_synonyms) {
  std::optional<Match> best;
  if (words.empty()) return best;
  for (std::size_t start = 0; start < sing.size(); ++start) {
    // Also starts inside the name, so "max" alone can find "temp max". From there both sides must
    // go on without a gap, and a used token ends the run.
    for (std::size_t w = 0; w < words.size(); ++w) {
      std::size_t q = start;
      std::size_t k = w;
      bool exact = true;
      while (q < sing.size() && k < words.size() && !used[q]) {
        bool same = sing[q] == words[k];
        bool synonym =
            !same && allow_synonyms && (same_meaning(sing[q], words[k]) || shortened_form(words[k], sing[q]));
        if (!same && !synonym) break;
        // One synonym in the run makes the whole match inexact, which costs a point and exposes it
        // to stricter checks later.
        if (synonym) exact = false;
        ++q;
        ++k;
      }
      int matched = static_cast<int>(q - start);
      if (matched == 0) continue;
      Match m{start, q, matched, matched == static_cast<int>(words.size()), exact};
      // One word of a longer name only counts when it is a telling word.
      if (!m.full) {
        // Part of a name counts when at least one of its matched words is specific; otherwise a
        // generic word would pick up each column that contains it.
        bool telling = false;
        for (std::size_t x = start; x < q; ++x) telling = telling || !is_generic(sing[x]);
        if (!telling) continue;
      }
      // Filler words that belong to no synonym group carry no match, even when the name consists
      // of them. The one exception is described below.
      bool filler_only = true;
      for (std::size_t x = start; x < q; ++x)
        filler_only = filler_only && is_filler(sing[x]) && !in_synonym_group(sing[x]);
      // A column literally named "day" or "month" is named by that word.
      if (filler_only && !(m.full && m.exact && words.size() == 1 && unit_word(words[0]))) continue;
      // A tie keeps the match found first, which is the one earlier in the question.
      if (!best || m.score() > best->score()) best = m;
    }
  }
  return best;
}

// `column` is an index into the table's columns, so a hit has meaning for the table it was made
// with and no other.
struct ColumnHit {
  std::size_t column;
  Match match;
};

// Keeps the value exactly as the data writes it, since the filter is compared with the stored
// text.
struct ValueHit {
  std::size_t column;
  std::string value;
  Match match;
};

// Looks back at most `reach` tokens, passing over "the", "each", "a" and numbers; another word
// ends the search. With a reach of 3, "top" is found before "regions" in "top 5 regions".
bool preceded_by(const std::vector<std::string>& t, std::size_t at, const std::set<std::string>& words,
                 std::size_t reach = 2) {
  for (std::size_t back = 1; back <= reach && back <= at; ++back) {
    const std::string& w = t[at - back];
    if (words.count(w) != 0) return true;
    if (w != "the" && w != "each" && w != "a" && !is_digits(w)) return false;
  }
  return false;
}

// Finds the first place where the phrase stands word for word. `at` is written on success alone,
// so the caller's value survives a miss.
bool has_phrase(const std::vector<std::string>& t, const std::vector<std::string>& phrase, std::size_t* at = nullptr) {
  if (phrase.empty() || phrase.size() > t.size()) return false;
  for (std::size_t i = 0; i + phrase.size() <= t.size(); ++i) {
    if (std::equal(phrase.begin(), phrase.end(), t.begin() + static_cast<std::ptrdiff_t>(i))) {
      if (at) *at = i;
      return true;
    }
  }
  return false;
}

// Takes the first date column, unless a later one has the word "date" and a shorter name: "Date"
// replaces "Created At", but "Order Date", with two words as well, does not. Null when the table
// has no dates.
const Column* first_date_column(const TypedTable& table) {
  const Column* best = nullptr;
  for (const Column& c : table.columns) {
    if (c.kind != ColumnKind::kDate) continue;
    if (!best) best = &c;
    std::vector<std::string> words = name_words(c.name);
    if (std::find(words.begin(), words.end(), "date") != words.end() && name_words(best->name).size() > words.size())
      best = &c;
  }
  return best;
}

bool is_id_like(const TypedTable& table, const Column& column) {
  std::vector<std::string> words = name_words(column.name);
  bool id_word = std::find(words.begin(), words.end(), "id") != words.end() ||
                 std::find(words.begin(), words.end(), "number") != words.end() ||
                 std::find(words.begin(), words.end(), "no") != words.end();
  // Besides the name, a column that is nearly unique counts as an identifier: of 100 rows, 90
  // distinct values are enough. Tables of 20 rows or fewer are judged by name alone, because small
  // tables are often unique by chance.
  return id_word || (table.row_count > 20 && column.distinct * 10 >= table.row_count * 9);
}

// A measure when the question asks for a sum or an average without naming one: the first number
// column whose name sounds like money, else the first that is not an identifier.
const Column* default_measure(const TypedTable& table) {
  // The passes below go from strict to loose: additive money, other money, additive numbers, then
  // remaining numbers that do not look like identifiers. The result is null when none fits, and
  // callers have to handle that.
  auto money_like = [](const Column& c) {
    if (c.kind != ColumnKind::kNumber) return false;
    for (const std::string& w : name_words(c.name)) {
      if (is_money_word(w)) return true;
    }
    return false;
  };
  // A row's own money (its Total or Amount) before a price per unit.
  for (const Column& c : table.columns) {
    if (money_like(c) && c.additive && !is_id_like(table, c)) return &c;
  }
  for (const Column& c : table.columns) {
    if (money_like(c)) return &c;
  }
  for (const Column& c : table.columns) {
    if (c.kind == ColumnKind::kNumber && c.additive && !is_id_like(table, c)) return &c;
  }
  for (const Column& c : table.columns) {
    if (c.kind == ColumnKind::kNumber && !is_id_like(table, c)) return &c;
  }
  return nullptr;
}

Grain default_grain(const Column* date, const std::optional<DateRange>& range) {
  // Used when neither a range nor the column's dates are known; it leads to months.
  int64_t days = 400;
  if (range) {
    // Both ends count, so 1 to 31 March is 31 days and is shown by day.
    days = range->to.serial() - range->from.serial() + 1;
  } else if (date && !date->first_date.empty()) {
    // Without a range the whole extent of the date column decides how fine the periods are.
    auto first = parse_date_value(date->first_date);
    auto last = parse_date_value(date->last_date);
    if (first && last) days = last->serial() - first->serial() + 1;
  }
  if (days <= 45) return Grain::kDay;
  if (days <= 120) return Grain::kWeek;
  // Up to 1098 days go by month, and longer spans by quarter, which keeps the number of points
  // readable.
  if (days <= 3 * 366) return Grain::kMonth;
  return Grain::kQuarter;
}

DateRange previous_of(const DateRange& range) {
  // A whole calendar month, quarter or year is compared with the one before; any other span with
  // the same number of days just before it.
  const Day& f = range.from;
  const Day& to = range.to;
  bool month_start = f.day == 1;
  bool month_end = to.day == days_in_month(to.year, to.month);
  if (month_start && month_end) {
    // Counts calendar months with both ends included: April to May gives 2, so the earlier period
    // is February to March.
    int months = (to.year * 12 + to.month) - (f.year * 12 + f.month) + 1;
    Day from = add_months(f, -months);
    Day end = add_months(Day{to.year, to.month, 1}, -months);
    // The end was moved from the first of its month, so it is set to that month's own last day:
    // March ends on the 31st although May did too, and February on the 28th or 29th.
    end.day = days_in_month(end.year, end.month);
    if (months == 1) return month_range(from.year, from.month);
    // Three whole months are a quarter only if they begin one; February to April keeps a plain
    // span label.
    if (months == 3 && (f.month - 1) % 3 == 0) return quarter_range(from.year, (from.month - 1) / 3 + 1);
    if (months == 12 && f.month == 1) return year_range(from.year);
    return span_label(from, end);
  }
  // 10 to 16 March is 7 days, so the period before is 3 to 9 March, with no gap and no shared day.
  int64_t length = to.serial() - f.serial() + 1;
  return span_label(plus_days(f, -length), plus_days(f, -1));
}

// What the question's working words ask for, gathered without looking at columns. Several may be
// set at once, and read_question() settles which of them prevails.
struct Markers {
  // Empty when the question names no aggregate, in which case the measure's own nature decides
  // between a sum and an average.
  std::optional<Aggregate> aggregate;
  bool superlative_low = false;   // lowest, bottom, least, worst
  bool superlative_high = false;  // highest, top, most, best
  // The number written after "top", "bottom" or "first"; empty when there is none, which is not
  // the same as one.
  std::optional<int> limit;
  bool top_word = false;  // top / bottom N
  bool count_words = false;
  bool distinct_words = false;
  bool compare = false;
  bool share = false;
  bool trend = false;
  Grain grain = Grain::kNone;
  bool follow_up_opening = false;
  bool per_period = false;  // "monthly", "per month": each period's figure, not "by month"
  bool trend_word = false;  // "trend", "over time": the periods themselves are asked for
};

// Marks the words that say what to compute, and consumes them so that no column matches them.
Markers read_markers(const std::vector<std::string>& t, std::vector<bool>& used) {
  Markers m;
  auto take = [&](std::size_t i) { used[i] = true; };
  // Finds the phrase anywhere in the question and marks its tokens, even if they were marked
  // before. In a chain of these calls joined by || the first phrase found ends the chain, and the
  // later ones stay unmarked.
  auto take_phrase = [&](std::initializer_list<const char*> words) {
    std::vector<std::string> phrase(words.begin(), words.end());
    std::size_t at = 0;
    if (!has_phrase(t, phrase, &at)) return false;
    for (std::size_t k = 0; k < phrase.size(); ++k) take(at + k);
    return true;
  };
  // The opening word is noted but not marked, so it stays visible to the tests that follow.
  if (!t.empty() && (t[0] == "and" || t[0] == "also" || t[0] == "now" || t[0] == "only")) m.follow_up_opening = true;
  if (take_phrase({"what", "about"}) || take_phrase({"how", "about"}) || take_phrase({"same", "for"}))
    m.follow_up_opening = true;
  if (take_phrase({"how", "many"}) || take_phrase({"number", "of"}) || take_phrase({"count", "of"}))
    m.count_words = true;
  // A first guess: "average" further on replaces it, while "total" leaves it as it is.
  if (take_phrase({"how", "much"})) m.aggregate = Aggregate::kSum;
  if (take_phrase({"over", "time"}) || take_phrase({"over", "the", "period"})) m.trend = m.trend_word = true;
  for (auto [a, b, g] :
       std::initializer_list<std::tuple<const char*, const char*, Grain>>{{"month", "over", Grain::kMonth},
                                                                          {"week", "over", Grain::kWeek},
                                                                          {"quarter", "over", Grain::kQuarter},
                                                                          {"year", "over", Grain::kYear}}) {
    std::size_t at = 0;
    // The third word must repeat the first, as in "month over month". The pair by itself may be
    // part of something else.
    if (has_phrase(t, {a, b}, &at) && at + 2 < t.size() && singular(t[at + 2]) == a) {
      m.compare = true;
      m.grain = g;
      take(at);
      take(at + 1);
      take(at + 2);
    }
  }
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Words of dates, conditions and written-out column names arrive marked, so the "max" in "temp
    // max" is not read as a superlative.
    if (used[i]) continue;
    const std::string& w = t[i];
    if (w == "average" || w == "avg" || w == "mean" || w == "typical") {
      // Replaces a sum found before it, and the branch for totals does not replace an average.
      // "average total" and "total average" therefore both ask for an average.
      m.aggregate = Aggregate::kAverage;
      take(i);
    } else if (w == "total" || w == "sum" || w == "overall" || w == "totals" || w == "combined") {
      if (!m.aggregate) m.aggregate = Aggregate::kSum;
      take(i);
    } else if (w == "count") {
      m.count_words = true;
      take(i);
    } else if (w == "distinct" || w == "unique" || w == "different") {
      m.distinct_words = true;
      take(i);
    } else if (w == "minimum" || w == "min" || w == "lowest" || w == "smallest" || w == "least" || w == "cheapest" ||
               w == "fewest" || w == "worst") {
      m.superlative_low = true;
      take(i);
    } else if (w == "maximum" || w == "max" || w == "highest" || w == "largest" || w == "biggest" || w == "most" ||
               w == "best" || w == "greatest" || w == "peak" || w == "top") {
      m.superlative_high = true;
      // Kept apart from the other superlatives because "top" and "bottom" announce a list.
      if (w == "top") m.top_word = true;
      take(i);
    } else if (w == "bottom") {
      m.superlative_low = true;
      m.top_word = true;
      take(i);
    } else if (w == "compared" || w == "compare" || w == "vs" || w == "versus" || w == "against" || w == "change" ||
               w == "changed" || w == "growth" || w == "grew" || w == "grow" || w == "increase" || w == "decrease" ||
               w == "increased" || w == "decreased" || w == "mom" || w == "yoy" || w == "qoq") {
      m.compare = true;
      take(i);
      // These short forms name both the comparison and the length of its periods.
      if (w == "yoy") m.grain = Grain::kYear;
      if (w == "mom") m.grain = Grain::kMonth;
      if (w == "qoq") m.grain = Grain::kQuarter;
    } else if (w == "share" || w == "percentage" || w == "percent" || w == "proportion" || w == "portion" ||
               w == "contribution" || w == "contribute" || w == "contributes" || w == "%") {
      m.share = true;
      take(i);
    } else if (w == "trend" || w == "trends" || w == "trending" || w == "evolution" || w == "evolve" ||
               w == "timeline") {
      m.trend = m.trend_word = true;
      take(i);
    } else if (w == "daily" || w == "weekly" || w == "monthly" || w == "quarterly" || w == "yearly" || w == "annual" ||
               w == "annually") {
      // Sets a trend and a per-period figure together. Combined with "average", read_question()
      // later turns this into the average of the periods.
      m.grain = w == "daily"       ? Grain::kDay
                : w == "weekly"    ? Grain::kWeek
                : w == "monthly"   ? Grain::kMonth
                : w == "quarterly" ? Grain::kQuarter
                                   : Grain::kYear;
      m.trend = true;
      m.per_period = true;
      take(i);
    }
    if ((w == "top" || w == "bottom" || w == "first") && i + 1 < t.size()) {
      // Takes "top 5" and "top ten", up to 100. The number is marked so that it is not read as a
      // value.
      if (auto n = small_number(t[i + 1]); n && *n > 0 && *n <= 100 && !year_token(t[i + 1])) {
        m.limit = *n;
        take(i + 1);
      }
    }
  }
  // "by month", "per week", "each quarter", "month by month": a trend at that grain.
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (used[i + 1]) continue;
    const std::string& w = t[i];
    if (w != "by" && w != "per" && w != "each" && w != "every") continue;
    if (auto unit = unit_word(t[i + 1])) {
      m.grain = *unit == Unit::kDay       ? Grain::kDay
                : *unit == Unit::kWeek    ? Grain::kWeek
                : *unit == Unit::kMonth   ? Grain::kMonth
                : *unit == Unit::kQuarter ? Grain::kQuarter
                                          : Grain::kYear;
      m.trend = true;
      // "by month" asks for the months themselves, while "per month" and "each month" can also
      // mean one averaged figure.
      m.per_period = w != "by";
      take(i);
      take(i + 1);
      // In "month by month" the word before belongs to the phrase and is marked with it.
      if (i > 0 && unit_word(t[i - 1])) take(i - 1);
    }
  }
  // Called for its marking alone: a word taken here can no longer match a column.
  if (take_phrase({"previous"}) || take_phrase({"prior"}) || take_phrase({"before"})) {
    // "the month before" / "the previous period" only mean a comparison next to compare words.
  }
  return m;
}

// What one table recognises in the question. The score compares tables, and the hits of the chosen
// one are what the plan is built from.
struct TableHits {
  std::vector<ColumnHit> columns;
  std::vector<ValueHit> values;
  std::vector<std::size_t> source_tokens;  // question words that name the source
  int source_bonus = 0;                    // the source's whole name was written
  // Adds up what each distinct piece of evidence is worth. A one-word column named exactly gives 4
  // + 3 + 1 = 8, a word of the source's name 3, and the source's whole name 5 * 3 = 15 on top.
  int score() const {
    int s = source_bonus * 3;
    // Each word counts once, for the column it names best: "class" naming Category and Segment
    // is one word, not two.
    std::vector<const ColumnHit*> best_first;
    for (const ColumnHit& c : columns) best_first.push_back(&c);
    // Pointers are sorted, not the hits, so the stored order stays as found. Equal scores keep the
    // order of the columns.
    std::stable_sort(best_first.begin(), best_first.end(),
                     [](const ColumnHit* a, const ColumnHit* b) { return a->match.score() > b->match.score(); });
    std::vector<Match> counted;
    for (const ColumnHit* c : best_first) {
      if (std::any_of(counted.begin(), counted.end(),
                      [&](const Match& m) { return m.begin < c->match.end && c->match.begin < m.end; }))
        continue;
      counted.push_back(c->match);
      s += c->match.score();
    }
    for (const ValueHit& v : values) s += v.match.score();
    // A word of the source's name counts unless a column of the same name took it already:
    // "price" in "share prices" is one word, not two.
    for (std::size_t at : source_tokens) {
      // Only an exact column match cancels the source's word; a synonym match leaves it counting.
      if (std::none_of(counted.begin(), counted.end(),
                       [&](const Match& m) { return m.exact && at >= m.begin && at < m.end; }))
        s += 3;
    }
    return s;
  }
};

bool overlaps(const Match& a, const Match& b);

// An empty name means the plan has no such column, and gives null.
const Column* column_of_plan(const TypedTable& table, const std::string& sql) {
  return sql.empty() ? nullptr : table.column(sql);
}

// Searches in a fixed order: values, then the source's name, then columns. `used` is a copy, so
// what one table claims does not affect the next. Values mark their words and thereby close them
// to columns; column hits mark nothing and may overlap, which read_question() resolves.
TableHits hits_for(const TypedTable& table, const std::vector<std::string>& tokens,
                   const std::vector<std::string>& sing, std::vector<bool> used) {
  TableHits hits;
  std::vector<ValueHit> partial;  // values named by their opening words only
  // Values first: "North" is a region before it is anything else.
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    const Column& column = table.columns[c];
    if (column.kind != ColumnKind::kText && column.kind != ColumnKind::kBoolean) continue;
    if (column.kind == ColumnKind::kBoolean) continue;  // a yes/no column is named by its own word
    // Weekday or month names as values: "on Sundays" finds "Sun".
    std::size_t calendar_values = 0;
    for (const auto& [value, count] : column.values) {
      std::vector<std::string> words = name_words(value);
      if (words.size() == 1 && !calendar_key(words[0]).empty()) ++calendar_values;
    }
    // The column is treated as a calendar one when at least two of its values, and at least half
    // of them, are day or month names. A lone "May" among people's names does not qualify.
    if (calendar_values >= 2 && calendar_values * 2 >= column.values.size()) {
      // One key for each token, so the positions in a match are token positions without
      // conversion.
      std::vector<std::string> keys;
      for (const std::string& w : sing) keys.push_back(calendar_key(w));
      for (const auto& [value, count] : column.values) {
        std::vector<std::string> words = name_words(value);
        if (words.size() != 1 || calendar_key(words[0]).empty()) continue;
        std::optional<Match> m = match_name({calendar_key(words[0])}, keys, used, false);
        if (m) hits.values.push_back({c, value, *m});
      }
    }
    // Codes of a letter or two ("C", "S") only right after the column's own word: "embarked at C".
    std::vector<std::string> column_words = name_words(column.name);
    for (const auto& [value, count] : column.values) {
      std::string code = value;
      std::transform(code.begin(), code.end(), code.begin(), [](unsigned char ch) { return std::tolower(ch); });
      // Codes are looked for under a column of one word, because the test below compares a single
      // token with the name.
      if (code.size() > 2 || code.empty() || column_words.size() != 1) continue;
      for (std::size_t i = 1; i < sing.size(); ++i) {
        if (used[i] || sing[i] != code) continue;
        // With a linking word the column's name stands two tokens back ("embarked at c"),
        // otherwise directly before ("class c").
        std::size_t back = sing[i - 1] == "at" || sing[i - 1] == "in" || sing[i - 1] == "from" || sing[i - 1] == "is" ||
                                   sing[i - 1] == "="
                               ? 2
                               : 1;
        if (i < back) continue;
        const std::string& named = sing[i - back];
        if (named == column_words[0] || tokens[i - back] == column_words[0])
          hits.values.push_back({c, value, Match{i, i + 1, 1, true, true}});
      }
    }
    for (const auto& [value, count] : column.values) {
      std::vector<std::string> words = name_words(value);
      // "women" for female, "men" for male.
      if (words.size() == 1) {
        for (std::size_t i = 0; i < sing.size(); ++i) {
          if (!used[i] && (people_word(sing[i], words[0]) || people_word(tokens[i], words[0])))
            hits.values.push_back({c, value, Match{i, i + 1, 1, true, true}});
        }
      }
      if (words.empty() || words.size() > 6) continue;
      bool meaningful = false;
      // A value made of filler, digits or single letters would match by accident in many
      // questions, so it is not searched for.
      for (const std::string& w : words) meaningful = meaningful || (!is_filler(w) && !is_digits(w) && w.size() > 1);
      if (!meaningful) continue;
      std::optional<Match> m = match_name(words, sing, used, false);
      if (words.size() > 1 && (!m || !m->full)) {
        // "PayPal", "eBay" split into words by their capitals, asked as one word.
        std::string joined;
        for (const std::string& w : words) joined += w;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          // Counted with as many words as the split value has, so it ranks like a value found word
          // by word.
          if (!used[i] && tokens[i] == joined) m = Match{i, i + 1, static_cast<int>(words.size()), true, true};
        }
      }
      if (!m) continue;
      if (!m->full) {
        // "entire homes" for "Entire home/apt": the value's opening words, two at least, kept
        // below when no other value opens with the same words.
        bool opening = m->words >= 2 && m->end - m->begin == static_cast<std::size_t>(m->words) &&
                       sing[m->begin] == words[0] && sing[m->begin + 1] == words[1];
        if (!opening) continue;
        partial.push_back({c, value, *m});
        continue;
      }
      hits.values.push_back({c, value, *m});
    }
  }
  for (const ValueHit& p : partial) {
    // When two values open with the same words at the same place, neither is chosen, since the
    // question does not tell them apart.
    bool alone = std::none_of(partial.begin(), partial.end(), [&](const ValueHit& q) {
      return &q != &p && q.match.begin == p.match.begin && q.value != p.value;
    });
    // A value written out in full wins over a partial one on the same words.
    bool named_fully = std::any_of(hits.values.begin(), hits.values.end(),
                                   [&](const ValueHit& v) { return overlaps(v.match, p.match); });
    if (alone && !named_fully) hits.values.push_back(p);
  }
  // Longer values win over the shorter ones they contain ("New York" over "York"), whole names over
  // opening words.
  std::sort(hits.values.begin(), hits.values.end(), [](const ValueHit& a, const ValueHit& b) {
    if (a.match.words != b.match.words) return a.match.words > b.match.words;
    return a.match.full && !b.match.full;
  });
  std::vector<ValueHit> kept;
  for (const ValueHit& hit : hits.values) {
    bool free = true;
    // Goes from the longest match down and takes a value only if its words are still free. "new
    // york" takes both words, which leaves "york" nothing to match.
    for (std::size_t i = hit.match.begin; i < hit.match.end; ++i) free = free && !used[i];
    if (!free) continue;
    for (std::size_t i = hit.match.begin; i < hit.match.end; ++i) used[i] = true;
    kept.push_back(hit);
  }
  hits.values = std::move(kept);
  // The source's own name ("sales", "tickets").
  std::vector<std::string> source_words = name_words(table.source.name);
  for (std::size_t i = 0; i < sing.size(); ++i) {
    if (used[i] || is_filler(sing[i])) continue;
    for (const std::string& w : source_words) {
      if (w.size() > 2 && !is_generic(w) && (w == sing[i])) {
        // The word is recorded but not marked, so a column of the same name can still match it;
        // score() sees to it that it counts once.
        hits.source_tokens.push_back(i);
        break;
      }
    }
  }
  // A source's whole name of two words or more ("the orders export", "seattle weather") names it.
  if (source_words.size() >= 2) {
    if (auto m = match_name(source_words, sing, used, false); m && m->full) hits.source_bonus += 5;
  }
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    std::vector<std::string> words = name_words(table.columns[c].name);
    // Synonyms are allowed for columns but were not for values: "revenue" may stand for an amount,
    // while a filter must name real data.
    std::optional<Match> m = match_name(words, sing, used, true);
    if (words.size() == 2) {
      // "high temperature" names temp_max as well as "temperature max" does.
      std::optional<Match> turned = match_name({words[1], words[0]}, sing, used, true);
      if (turned && (!m || turned->score() > m->score())) m = turned;
    }
    // Reached when no word of the question matched a one-word name. Longer phrases are tried
    // first, so a name built from three words is not settled by two of them.
    if (!m && words.size() == 1 && words[0].size() >= 3) {
      for (std::size_t i = 0; i < sing.size() && !m; ++i) {
        for (std::size_t n = 4; n >= 2 && !m; --n) {
          if (i + n > sing.size()) continue;
          bool free = true;
          for (std::size_t k = i; k < i + n; ++k) free = free && !used[k];
          std::vector<std::string> phrase(sing.begin() + static_cast<std::ptrdiff_t>(i),
                                          sing.begin() + static_cast<std::ptrdiff_t>(i + n));
          if (free && run_together(words[0], phrase)) m = Match{i, i + n, static_cast<int>(n), true, false};
        }
      }
    }
    // "savings rate" is no Fee, "conversion rate" no Churn Rate: a name matched only by one of
    // its words, or by a synonym, does not hold when the word before it is one the table knows
    // nowhere.
    if (m && (!m->exact || !m->full) && m->words == 1 && m->begin > 0 && !used[m->begin - 1]) {
      const std::string& before = sing[m->begin - 1];
      bool known = is_filler(before) || common_word(tokens[m->begin - 1]) || is_digits(before) || before.size() <= 2 ||
                   unit_word(before) || ordinal_word(before);
      // Looks through the other columns, their values and the source's name: a word known to any
      // of them explains itself and keeps the match.
      for (const Column& other : table.columns) {
        for (const std::string& w : name_words(other.name)) known = known || same_meaning(w, before);
        for (const auto& [value, count] : other.values) {
          for (const std::string& w : name_words(value)) known = known || w == before;
        }
      }
      for (const std::string& w : name_words(table.source.name)) known = known || same_meaning(w, before);
      if (!known) m.reset();
    }
    // "third class": the ordinal belongs to a class column of a few numbers.
    if (m && m->begin > 0 && !used[m->begin - 1] && table.columns[c].kind == ColumnKind::kNumber &&
        table.columns[c].distinct <= 12) {
      // "third class" with a range of 1 to 3 fits, so the match is widened to include the ordinal.
      // read_question() then finds the number at the match's first token.
      if (auto n = ordinal_word(tokens[m->begin - 1]); n && *n >= table.columns[c].min && *n <= table.columns[c].max) {
        --m->begin;
        ++m->words;
      }
    }
    if (m) hits.columns.push_back({c, *m});
  }
  (void)tokens;
  return hits;
}

// The end is not part of a match, so [1, 3) and [3, 4) are neighbours and do not overlap.
bool overlaps(const Match& a, const Match& b) { return a.begin < b.end && b.begin < a.end; }

// Words that say which measure a superlative points to: "the hottest day" asks for the highest
// high temperature, "the windiest" for the highest wind. Each becomes plain words the lexicon reads.
void rewrite_superlatives(std::vector<std::string>& tokens, std::vector<std::string>& cased, bool has_age) {
  static const std::map<std::string, std::vector<std::string>> kWords = {
      {"hottest", {"highest", "high", "temperature"}},
      {"warmest", {"highest", "high", "temperature"}},
      {"coldest", {"lowest", "low", "temperature"}},
      {"coolest", {"lowest", "low", "temperature"}},
      {"windiest", {"highest", "wind"}},
      {"wettest", {"highest", "precipitation"}},
      {"rainiest", {"highest", "precipitation"}},
      {"longest", {"highest"}},
      {"shortest", {"lowest"}},
      {"latest", {"highest"}},
      {"cheapest", {"lowest", "price"}},
      {"priciest", {"highest", "price"}},
      {"busiest", {"most"}},
      {"fastest", {"lowest", "average"}},
      {"quickest", {"lowest", "average"}},
      {"slowest", {"highest", "average"}},
      {"youngest", {"lowest", "age"}},
      {"oldest", {"highest", "age"}},
      {"quietest", {"least"}},
      {"lowest-rated", {"lowest", "rating"}},
      {"highest-rated", {"highest", "rating"}},
  };
  static const std::map<std::pair<std::string, std::string>, std::vector<std::string>> kPairs = {
      {{"most", "expensive"}, {"highest", "price"}},
      {{"least", "expensive"}, {"lowest", "price"}},
      {{"highest", "grossing"}, {"highest", "gross"}},
      {{"top", "grossing"}, {"highest", "gross"}},
      {{"best", "rated"}, {"highest", "rating"}},
      {{"highest", "rated"}, {"highest", "rating"}},
      {{"top", "rated"}, {"highest", "rating"}},
      {{"worst", "rated"}, {"lowest", "rating"}},
      {{"lowest", "rated"}, {"lowest", "rating"}},
      {{"share", "price"}, {"price"}},
      {{"share", "prices"}, {"price"}},
      {{"stock", "price"}, {"price"}},
      {{"most", "delayed"}, {"highest", "delay"}},
      {{"highest", "paid"}, {"highest", "salary"}},
      {{"best", "paid"}, {"highest", "salary"}},
      {{"lowest", "paid"}, {"lowest", "salary"}},
      {{"worst", "paid"}, {"lowest", "salary"}},
      {{"least", "delayed"}, {"lowest", "delay"}},
  };
  // Both lists are rebuilt together, since a replacement may be longer than the word it replaces
  // and the positions must keep agreeing.
  std::vector<std::string> out, out_cased;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i + 1 < tokens.size()) {
      // Pairs are tried before single words, because a pair gives the word a narrower meaning:
      // "highest paid" is about a salary.
      if (auto it = kPairs.find({tokens[i], tokens[i + 1]}); it != kPairs.end()) {
        for (std::size_t k = 0; k < it->second.size(); ++k) {
          out.push_back(it->second[k]);
          // Words put in have no original spelling. The empty entry makes the later search for
          // unknown names skip them.
          out_cased.push_back(k == 0 ? cased[i] : "");
        }
        ++i;
        continue;
      }
    }
    // Without a column about age, "oldest" stays as written instead of asking for a measure the
    // tables lack.
    bool about_age = tokens[i] == "youngest" || tokens[i] == "oldest";
    if (auto it = kWords.find(tokens[i]); it != kWords.end() && (has_age || !about_age)) {
      for (std::size_t k = 0; k < it->second.size(); ++k) {
        out.push_back(it->second[k]);
        out_cased.push_back(k == 0 ? cased[i] : "");
      }
      continue;
    }
    out.push_back(tokens[i]);
    out_cased.push_back(cased[i]);
  }
  tokens = std::move(out);
  cased = std::move(out_cased);
}

// Every word the tables know: their names' words, their synonyms and the words of their values.
std::set<std::string> lexicon_of(const std::vector<TypedTable>& tables) {
  std::set<std::string> words;
  auto add = [&](const std::string& w) {
    words.insert(w);
    // A name's word brings in its whole synonym group, so a question may use any of them. Words of
    // values are added alone, because values are matched without synonyms.
    for (const auto& group : synonym_groups()) {
      if (std::find(group.begin(), group.end(), w) != group.end()) words.insert(group.begin(), group.end());
    }
  };
  for (const TypedTable& t : tables) {
    for (const std::string& w : name_words(t.source.name)) add(w);
    for (const Column& c : t.columns) {
      for (const std::string& w : name_words(c.name)) add(w);
      for (const auto& [value, count] : c.values) {
        for (const std::string& w : name_words(value)) words.insert(w);
      }
    }
  }
  return words;
}

// A word the lexicon does not hold, read as the form it comes from: "delayed" → delay,
// "grossed" → gross, "rainy" → rain, "foggy" → fog, "sunny" → sun, "remotely" → remote. Else the
// word itself.
std::string known_form(const std::string& word, const std::set<std::string>& lexicon) {
  // Short words, known words and filler come back unchanged, so a change is made only where the
  // word would otherwise mean nothing to the tables.
  if (word.size() < 4 || lexicon.count(word) != 0 || is_filler(word)) return word;
  std::vector<std::string> forms;
  auto strip = [&](std::size_t n) { return word.substr(0, word.size() - n); };
  auto ends = [&](const char* tail) {
    std::string t = tail;
    // At least two letters must remain before the ending.
    return word.size() > t.size() + 1 && word.compare(word.size() - t.size(), t.size(), t) == 0;
  };
  // Undoes the doubled consonant before an ending: "fogg" from "foggy" becomes "fog".
  auto undouble = [](std::string w) {
    if (w.size() > 2 && w[w.size() - 1] == w[w.size() - 2]) w.pop_back();
    return w;
  };
  forms.push_back(word + "d");   // "survive" → survived
  forms.push_back(word + "ed");  // "renew" → renewed
  if (ends("ied")) forms.push_back(strip(3) + "y");
  if (ends("ed")) {
    forms.push_back(strip(2));
    forms.push_back(strip(1));
    forms.push_back(undouble(strip(2)));
  }
  if (ends("ing")) {
    forms.push_back(strip(3));
    forms.push_back(strip(3) + "e");
    forms.push_back(undouble(strip(3)));
  }
  if (ends("y")) {
    forms.push_back(strip(1));
    forms.push_back(undouble(strip(1)));
  }
  if (ends("er")) forms.push_back(strip(2));
  if (ends("ly")) forms.push_back(strip(2));  // "remotely" → remote
  // Candidates are tried in the order they were added and the first known one is returned, so the
  // order above is the preference.
  for (const std::string& f : forms) {
    if (lexicon.count(f) != 0) return f;
  }
  return word;
}

// An amount as a question writes it: "60", "1.5", "100k", "2m", "3bn", maybe followed by
// "thousand", "million" or "billion". `end` is moved past what was read.
std::optional<double> amount_at(const std::vector<std::string>& t, std::size_t i, std::size_t& end) {
  if (i >= t.size()) return std::nullopt;
  std::string token = t[i];
  double scale = 1;
  // Removes the suffix when a digit stands before it: "100k" becomes "100" with a scale of 1000,
  // while a word that happens to end in k is left whole.
  auto suffix = [&](const char* s, double by) {
    std::string tail = s;
    if (token.size() > tail.size() && token.compare(token.size() - tail.size(), tail.size(), tail) == 0 &&
        std::isdigit(static_cast<unsigned char>(token[token.size() - tail.size() - 1]))) {
      token.resize(token.size() - tail.size());
      scale = by;
      return true;
    }
    return false;
  };
  // Evaluated for its effect: the first suffix that fits ends the chain, so one at most is
  // removed.
  suffix("bn", 1e9) || suffix("k", 1e3) || suffix("m", 1e6) || suffix("b", 1e9);
  auto number = parse_number_value(token);
  // Dashes and slashes mark dates, not amounts. `end` has not been touched yet, so a failed read
  // leaves the caller's position alone.
  if (!number || token.find_first_of("-/") != std::string::npos) return std::nullopt;
  end = i + 1;
  // A written scale is accepted if the number had no suffix: "2 million" is 2,000,000, and "2m" is
  // not scaled a second time.
  if (end < t.size() && scale == 1) {
    const std::string& w = t[end];
    if (w == "thousand" || w == "k")
      scale = 1e3, ++end;
    else if (w == "million" || w == "mn" || w == "m")
      scale = 1e6, ++end;
    else if (w == "billion" || w == "bn")
      scale = 1e9, ++end;
  }
  // A unit after the amount ("minutes", "dollars") belongs to the condition.
  static const std::set<std::string> kUnits = {
      "minute", "minutes", "min",    "mins",   "dollar",  "dollars", "usd",   "euro", "euros", "pound",
      "pounds", "percent", "%",      "degree", "degrees", "hour",    "hours", "day",  "days",  "unit",
      "units",  "point",   "points", "mph",    "inch",    "inches",  "mm",    "star", "stars"};
  if (end < t.size() && kUnits.count(t[end]) != 0) ++end;
  // A rate after the amount ("$300 a night", "$50 per hour", "2,000 a month") is its unit too,
  // not a measure or a trend.
  if (end + 1 < t.size() &&
      (t[end] == "a" || t[end] == "an" || t[end] == "per" || t[end] == "each" || t[end] == "every")) {
    static const std::set<std::string> kRates = {
        "night", "nights", "day",   "hour",    "week",     "month",  "year",     "person", "head",    "guest",
        "user",  "seat",   "visit", "visitor", "customer", "item",   "unit",     "piece",  "mile",    "minute",
        "kg",    "lb",     "night", "room",    "order",    "ticket", "employee", "member", "license", "licence"};
    // Skips the article and the noun, so in "300 a night" the word "night" is not matched to a
    // column.
    if (kRates.count(t[end + 1]) != 0) end += 2;
  }
  return *number * scale;
}

// A comparison found in the question, with the tokens it covers. `upper` has meaning for kBetween
// alone.
struct NumberCondition {
  std::size_t begin = 0, end = 0;
  Compare compare = Compare::kGreater;
  double number = 0, upper = 0;
};

// "more than 60 minutes", "over $100 million", "at least 5", "under 10", "between 10 and 20",
// "60 or more".
std::vector<NumberCondition> find_conditions(const std::vector<std::string>& t, const std::vector<bool>& used) {
  std::vector<NumberCondition> out;
  static const std::set<std::string> kMore = {"more",  "greater",   "higher",  "longer", "bigger", "larger", "over",
                                              "above", "exceeding", "exceeds", "exceed", "beyond", "later",  "older"};
  static const std::set<std::string> kLess = {"less",  "fewer", "lower",   "shorter", "smaller",
                                              "under", "below", "cheaper", "earlier", "younger"};
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Date phrases were marked before, so the "between" of "between March and May" is not tried as
    // a number range.
    if (used[i]) continue;
    const std::string& w = t[i];
    std::size_t end = 0;
    std::size_t at = i + 1;
    bool than = at < t.size() && t[at] == "than";
    if (kMore.count(w) || kLess.count(w)) {
      // These words compare without "than" ("over 60"). The others need it, because "more" or
      // "higher" followed directly by a number is no clear condition.
      bool word_alone = w == "over" || w == "above" || w == "under" || w == "below" || w == "exceeding" ||
                        w == "exceeds" || w == "exceed" || w == "beyond";
      if (than)
        ++at;
      else if (!word_alone)
        continue;
      if (auto n = amount_at(t, at, end)) {
        out.push_back({i, end, kMore.count(w) ? Compare::kGreater : Compare::kLess, *n, 0});
        // Set to the last token read, since the loop's own step moves past it.
        i = end - 1;
      }
      continue;
    }
    if ((w == "at" && at < t.size() && (t[at] == "least" || t[at] == "most"))) {
      if (auto n = amount_at(t, at + 1, end)) {
        out.push_back({i, end, t[at] == "least" ? Compare::kAtLeast : Compare::kAtMost, *n, 0});
        i = end - 1;
      }
      continue;
    }
    if (w == "between") {
      std::size_t mid = 0;
      if (auto a = amount_at(t, at, mid); a && mid < t.size() && (t[mid] == "and" || t[mid] == "to")) {
        if (auto b = amount_at(t, mid + 1, end)) {
          // The smaller number goes first whatever order was written, because SQL's BETWEEN
          // matches nothing when its bounds are reversed.
          out.push_back({i, end, Compare::kBetween, std::min(*a, *b), std::max(*a, *b)});
          i = end - 1;
        }
      }
      continue;
    }
    // The amount comes before the comparison here, as in "60 or more". Both "less" and "fewer"
    // include the number itself.
    if (auto n = amount_at(t, i, end); n && end + 1 < t.size() && t[end] == "or" &&
                                       (t[end + 1] == "more" || t[end + 1] == "less" || t[end + 1] == "fewer")) {
      out.push_back({i, end + 2, t[end + 1] == "more" ? Compare::kAtLeast : Compare::kAtMost, *n, 0});
      i = end + 1;
    }
  }
  return out;
}

// How far two words are apart, in edits; for suggesting the closest real values.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  // Keeps one row of the usual distance table. `diagonal` saves the cell above and to the left
  // before it is overwritten. Against an empty word the distance is the other word's length.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The text column whose values look most like `word` ("TSLA" like "AAPL", "Tesla" like "Apple"):
// same letter case, similar length; identifiers and long texts count less.
const Column* column_for_name(const TypedTable& table, const std::string& word) {
  bool upper =
      std::all_of(word.begin(), word.end(), [](char c) { return !std::islower(static_cast<unsigned char>(c)); });
  const Column* best = nullptr;
  double best_score = 0;
  for (const Column& c : table.columns) {
    if (c.kind != ColumnKind::kText || c.values.empty()) continue;
    double score = 0;
    std::size_t looked = 0;
    // The first 50 values are enough to show how a column is written.
    for (const auto& [value, count] : c.values) {
      if (++looked > 50) break;
      bool value_upper = std::all_of(value.begin(), value.end(),
                                     [](char ch) { return !std::islower(static_cast<unsigned char>(ch)); });
      bool one_word = value.find(' ') == std::string::npos;
      // For "TSLA", a value like "AAPL" has the same case and length and scores 1. For "Tesla" it
      // scores 0.2 / (1 + 1/4) = 0.16, so a column of capitalised names wins there.
      score += (value_upper == upper ? 1.0 : 0.2) * (one_word ? 1.0 : 0.5) /
               (1.0 + std::fabs(static_cast<double>(value.size()) - static_cast<double>(word.size())) / 4.0);
    }
    score /= static_cast<double>(looked);
    // Favours columns that repeat a manageable set of values over constants and near-unique text.
    if (c.distinct > 1 && c.distinct <= 200) score *= 1.5;
    if (!best || score > best_score) {
      best = &c;
      best_score = score;
    }
  }
  return best;
}

std::vector<std::string> closest_values(const Column& column, const std::string& word, std::size_t count) {
  std::string lower;
  for (char c : word) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // distance, index
  for (std::size_t i = 0; i < column.values.size() && i < 200; ++i) {
    std::string value;
    for (char c : column.values[i].first)
      value.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::size_t d = edit_distance(lower, value);
    // A shared first letter counts as one edit less, but not below zero, because people tend to
    // get the first letter right.
    if (!value.empty() && !lower.empty() && value[0] == lower[0]) d = d > 0 ? d - 1 : 0;
    ranked.emplace_back(d, i);
  }
  // Equal distances are ordered by index, so the values keep the order in which the column lists
  // them.
  std::stable_sort(ranked.begin(), ranked.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && out.size() < count; ++i)
    out.push_back(column.values[ranked[i].second].first);
  return out;
}

// The column that names each row ("Title", "Name"), for "which film …".
const Column* label_column(const TypedTable& table) {
  // A telling name comes first. Failing that, a text column with at least half as many distinct
  // values as there are rows is taken to name them. Null when neither exists.
  for (const Column& c : table.columns) {
    if (c.kind != ColumnKind::kText) continue;
    for (const std::string& w : name_words(c.name)) {
      if (w == "title" || w == "name" || w == "film" || w == "movie" || w == "flight" || w == "employee") return &c;
    }
  }
  for (const Column& c : table.columns) {
    if (c.kind == ColumnKind::kText && c.distinct * 2 >= table.row_count) return &c;
  }
  return nullptr;
}

// The names are compared in the singular, so a column "Units" is found under "unit".
const Column* quantity_column(const TypedTable& table) {
  for (const Column& c : table.columns) {
    if (c.kind != ColumnKind::kNumber) continue;
    for (const std::string& w : name_words(c.name)) {
      if (w == "quantity" || w == "unit" || w == "piece" || w == "volume") return &c;
    }
  }
  return nullptr;
}

// Words that may open a question with a capital letter without naming anything.
bool common_word(const std::string& lower) {
  static const std::set<std::string> kWords = {
      "show",   "list",  "plot",   "chart",   "draw",   "find", "calculate", "compute", "get",   "display", "break",
      "rank",   "sum",   "count",  "compare", "give",   "tell", "and",       "also",    "now",   "only",    "then",
      "please", "hey",   "hi",     "ok",      "okay",   "so",   "just",      "yes",     "no",    "when",    "where",
      "why",    "who",   "whose",  "did",     "does",   "do",   "is",        "are",     "was",   "were",    "can",
      "could",  "would", "should", "will",    "has",    "have", "had",       "i",       "we",    "our",     "my",
      "q1",     "q2",    "q3",     "q4",      "ytd",    "mom",  "yoy",       "qoq",     "usd",   "eur",     "gbp",
      "am",     "pm",    "ok",     "vs",      "versus", "top",  "bottom",    "average", "total", "median",  "mean"};
  // Month names count as common too, so a capitalised "March" is not reported as an unknown name.
  return kWords.count(lower) != 0 || month_index(lower).has_value();
}

}  // namespace

// These words are also the JSON form of a plan: from_json() compares against them, so a changed
// word makes plans written with the old one fall back to the default.
const char* aggregate_name(Aggregate aggregate) {
  switch (aggregate) {
    case Aggregate::kSum: return "sum";
    case Aggregate::kAverage: return "average";
    case Aggregate::kCount: return "count";
    case Aggregate::kCountDistinct: return "distinct";
    case Aggregate::kMin: return "min";
    case Aggregate::kMax: return "max";
  }
  return "count";
}

// Read back by from_json() as well. The equality sign is what a filter without a "compare" entry
// amounts to.
const char* compare_name(Compare compare) {
  switch (compare) {
    case Compare::kEqual: return "=";
    case Compare::kGreater: return ">";
    case Compare::kAtLeast: return ">=";
    case Compare::kLess: return "<";
    case Compare::kAtMost: return "<=";
    case Compare::kBetween: return "between";
  }
  return "=";
}

// An empty string stands for no grain, and from_json() leaves the default in place when it meets
// it.
const char* grain_name(Grain grain) {
  switch (grain) {
    case Grain::kNone: return "";
    case Grain::kDay: return "day";
    case Grain::kWeek: return "week";
    case Grain::kMonth: return "month";
    case Grain::kQuarter: return "quarter";
    case Grain::kYear: return "year";
  }
  return "";
}

std::string singular(const std::string& word) {
  // Words of up to three letters stay whole, which protects "gas" and "bus". It also guarantees
  // the four letters that the comparisons with endings below count back from.
  if (word.size() <= 3 || !std::isalpha(static_cast<unsigned char>(word.back()))) return word;
  static const std::set<std::string> kKeep = {
      "sales", "status", "analysis", "series", "news",   "always", "boss",     "this",    "was",     "has",
      "does",  "is",     "its",      "us",     "less",   "class",  "business", "address", "process", "across",
      "gross", "minus",  "plus",     "bonus",  "campus", "virus",  "census",   "versus",  "hours",   "units"};
  // Handled before the list of words to keep, which contains these three as well and would return
  // them unchanged.
  if (word == "sales") return "sale";
  if (word == "hours") return "hour";
  if (word == "units") return "unit";
  if (kKeep.count(word) != 0) return word;
  std::size_t n = word.size();
  // "categories" becomes "category".
  if (word.compare(n - 3, 3, "ies") == 0) return word.substr(0, n - 3) + "y";
  // These plurals add two letters: "classes" becomes "class" and "boxes" becomes "box".
  if (word.compare(n - 4, 4, "sses") == 0 || word.compare(n - 3, 3, "xes") == 0 ||
      word.compare(n - 4, 4, "ches") == 0 || word.compare(n - 4, 4, "shes") == 0) {
    return word.substr(0, n - 2);
  }
  // A plain s is dropped, but not after s, u or i, where it usually belongs to the word: "regions"
  // becomes "region", while "focus" stays.
  if (word.back() == 's' && word[n - 2] != 's' && word[n - 2] != 'u' && word[n - 2] != 'i')
    return word.substr(0, n - 1);
  return word;
}

namespace {

// `lower` changes the letters and not where the text is cut, so running it both ways gives lists
// that can be read side by side.
std::vector<std::string> tokens_of(const std::string& text, bool lower) {
  std::vector<std::string> tokens;
  std::string current;
  // A dash, slash or point left at the end of a token is punctuation and is trimmed. A token with
  // nothing left is not added.
  auto flush = [&] {
    while (!current.empty() && (current.back() == '-' || current.back() == '/' || current.back() == '.'))
      current.pop_back();
    if (!current.empty()) tokens.push_back(current);
    current.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool next_digit = i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
    bool after_digit = !current.empty() && std::isdigit(static_cast<unsigned char>(current.back()));
    // The three bytes are the UTF-8 form of the curly apostrophe. It has to be recognised first,
    // since its bytes would otherwise pass as letters.
    bool curly = c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 static_cast<unsigned char>(text[i + 2]) == 0x99;  // ’
    // Bytes from 0x80 up are kept as letters, so a word with accents is not cut in the middle.
    if ((std::isalnum(c) || c >= 0x80) && !curly) {
      current.push_back(lower ? static_cast<char>(std::tolower(c)) : static_cast<char>(c));
    } else if ((c == '-' || c == '/' || c == '.') && after_digit && next_digit) {
      current.push_back(static_cast<char>(c));  // 2024-03-01, 3/1/2024, 1.5
    } else if (c == ',' && after_digit && i + 3 < text.size() &&
               std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
               std::isdigit(static_cast<unsigned char>(text[i + 3])) &&
               (i + 4 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i + 4])))) {
      // 1,000: a grouping comma inside a number
    } else if (c == '%') {
      flush();
      // The percent sign is a token of its own, so "20%" gives "20" and "%".
      tokens.emplace_back("%");
    } else if ((c == '\'' || curly) && !current.empty()) {
      std::size_t after = c == '\'' ? i + 1 : i + 3;
      // A possessive ending is dropped when the word ends after the s. At other apostrophes the
      // word is cut: "didn't" gives "didn" and "t", which is why the test for negation knows "t".
      if (after < text.size() && (text[after] == 's' || text[after] == 'S') &&
          (after + 1 == text.size() || !std::isalnum(static_cast<unsigned char>(text[after + 1])))) {
        i = after;  // "customer's" → customer
      } else {
        flush();
      }
    } else {
      flush();
    }
  }
  flush();
  return tokens;
}

}  // namespace

std::vector<std::string> question_tokens(const std::string& text) { return tokens_of(text, true); }

// Reads relative words against the given day, and returns the first date phrase if there are
// several.
std::optional<DateRange> read_date_range(const std::string& text, const Day& anchor) {
  std::vector<DateSpan> spans = find_dates(question_tokens(text), anchor);
  if (spans.empty()) return std::nullopt;
  return spans.front().range;
}

json QueryPlan::to_json() const {
  auto range_json = [](const std::optional<DateRange>& r) -> json {
    if (!r) return nullptr;
    return {{"from", r->from.iso()}, {"to", r->to.iso()}, {"label", r->label}};
  };
  json filter_list = json::array();
  for (const Filter& f : filters) {
    json item{{"column", f.column}, {"values", f.values}};
    // An equality filter is fully described by its values, so the comparison and its numbers are
    // written for numeric filters alone.
    if (f.compare != Compare::kEqual) {
      item["compare"] = compare_name(f.compare);
      item["number"] = f.number;
      if (f.compare == Compare::kBetween) item["upper"] = f.upper;
    }
    filter_list.push_back(std::move(item));
  }
  return {{"aggregate", aggregate_name(aggregate)},
          {"measure", measure},
          {"dimension", dimension},
          {"grain", grain_name(grain)},
          {"date", date_column},
          {"range", range_json(range)},
          {"previous", range_json(previous)},
          {"filters", filter_list},
          {"limit", limit},
          {"ascending", ascending},
          {"share", share},
          {"per", grain_name(per)}};
}

// Lenient towards gaps: absent fields and unknown names keep the plan's defaults, and a value that
// is no object gives no plan at all.
std::optional<QueryPlan> QueryPlan::from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  QueryPlan plan;
  std::string aggregate = value.value("aggregate", "count");
  for (Aggregate a : {Aggregate::kSum, Aggregate::kAverage, Aggregate::kCount, Aggregate::kCountDistinct,
                      Aggregate::kMin, Aggregate::kMax}) {
    if (aggregate == aggregate_name(a)) plan.aggregate = a;
  }
  plan.measure = value.value("measure", "");
  plan.dimension = value.value("dimension", "");
  std::string grain = value.value("grain", "");
  for (Grain g : {Grain::kDay, Grain::kWeek, Grain::kMonth, Grain::kQuarter, Grain::kYear}) {
    if (grain == grain_name(g)) plan.grain = g;
  }
  plan.date_column = value.value("date", "");
  auto range_of = [](const json& r) -> std::optional<DateRange> {
    if (!r.is_object()) return std::nullopt;
    auto from = parse_date_value(r.value("from", ""));
    auto to = parse_date_value(r.value("to", ""));
    // Half a range is no range; a missing or unreadable end drops it.
    if (!from || !to) return std::nullopt;
    return DateRange{*from, *to, r.value("label", "")};
  };
  plan.range = range_of(value.value("range", json()));
  plan.previous = range_of(value.value("previous", json()));
  for (const json& f : value.value("filters", json::array())) {
    if (!f.is_object()) continue;
    Filter filter{f.value("column", ""), {}};
    for (const json& v : f.value("values", json::array())) {
      if (v.is_string()) filter.values.push_back(v.get<std::string>());
    }
    std::string compare = f.value("compare", "");
    for (Compare c : {Compare::kGreater, Compare::kAtLeast, Compare::kLess, Compare::kAtMost, Compare::kBetween}) {
      if (compare == compare_name(c)) filter.compare = c;
    }
    if (f.contains("number") && f["number"].is_number()) filter.number = f["number"].get<double>();
    if (f.contains("upper") && f["upper"].is_number()) filter.upper = f["upper"].get<double>();
    // A numeric filter needs no values. An equality filter without any is left out, because the
    // query would get an empty IN list from it.
    bool numeric = filter.compare != Compare::kEqual;
    if (!filter.column.empty() && (numeric || !filter.values.empty())) plan.filters.push_back(std::move(filter));
  }
  plan.limit = value.value("limit", 0);
  plan.ascending = value.value("ascending", false);
  plan.share = value.value("share", false);
  std::string per = value.value("per", "");
  for (Grain g : {Grain::kDay, Grain::kWeek, Grain::kMonth, Grain::kQuarter, Grain::kYear}) {
    if (per == grain_name(g)) plan.per = g;
  }
  return plan;
}

// Works from general to particular: a choice sent back, dates and conditions, marker words, the
// table, names that nothing knows, filters and columns, follow-ups, and at last the plan.
// `understood` is set just where a plan is complete; the earlier returns leave it alone and report
// through the other fields what stood in the way.
Reading read_question(const std::string& question, const std::vector<TypedTable>& tables, const Day& today,
                      const std::optional<PreviousReading>& previous) {
  Reading reading;
  if (tables.empty()) return reading;
  std::vector<std::string> tokens = question_tokens(question);
  if (previous) {
    // A choice the previous answer offered, sent back as its text: exactly that reading.
    for (const auto& [text, chosen] : previous->choices) {
      // Compared as tokens, so case and punctuation do not matter, and before the words are
      // rewritten below.
      if (question_tokens(text) != tokens) continue;
      for (std::size_t i = 0; i < tables.size(); ++i) {
        // The offered plan refers to one table's columns, so it is used only if that table is
        // still in the list.
        if (tables[i].source.key != previous->source_key) continue;
        reading.understood = true;
        reading.specific = true;
        reading.table = i;
        reading.plan = chosen;
        return reading;
      }
    }
  }
  std::vector<std::string> cased = tokens_of(question, false);
  // Both lists are read by the same index. Should they differ in length, the lower-case one serves
  // for both, and capitals then say nothing.
  if (cased.size() != tokens.size()) cased = tokens;
  std::set<std::string> lexicon = lexicon_of(tables);
  // Has to come before any positions are recorded, since it can change the number of tokens.
  rewrite_superlatives(tokens, cased, lexicon.count("age") != 0);
  {
    // "realgdp", "qty" written in a question read as the words they stand for.
    std::vector<std::string> out, out_cased;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::vector<std::string> words = expanded_abbreviation(tokens[i]);
      for (std::size_t k = 0; k < words.size(); ++k) {
        out.push_back(words[k]);
        out_cased.push_back(k == 0 ? cased[i] : "");
      }
    }
    tokens = std::move(out);
    cased = std::move(out_cased);
  }
  std::vector<std::string> sing;
  // Brings plurals and verb forms to a word the tables know: "delayed" becomes "delay" if a column
  // has that word.
  for (const std::string& t : tokens) sing.push_back(known_form(singular(t), lexicon));
  std::vector<bool> used(tokens.size(), false);

  // Read against today for now, to claim the words. The ranges themselves are read again once the
  // table is known, as its newest date may move the anchor.
  std::vector<DateSpan> date_spans = find_dates(tokens, today);
  for (const DateSpan& span : date_spans) {
    for (std::size_t i = span.begin; i < span.end; ++i) used[i] = true;
  }
  std::vector<NumberCondition> conditions = find_conditions(tokens, used);
  for (const NumberCondition& c : conditions) {
    for (std::size_t i = c.begin; i < c.end; ++i) used[i] = true;
  }
  // A column name written out ("temp_max", "Avg Price") is a name, not "max" or "average".
  std::vector<bool> named_column(tokens.size(), false);
  for (const TypedTable& t : tables) {
    for (const Column& c : t.columns) {
      std::vector<std::string> raw;
      for (const std::string& w : question_tokens(c.name)) {
        for (const std::string& e : expanded_abbreviation(w)) raw.push_back(e);
      }
      // A name of one word gets no protection here, because "total" or "average" alone is more
      // likely the instruction.
      if (raw.size() < 2) continue;
      for (std::size_t i = 0; i + raw.size() <= tokens.size(); ++i) {
        // The name must also appear in the question spelled as the column is. "Avg Price" protects
        // its words; "avg price" still asks for an average.
        if (std::equal(raw.begin(), raw.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i)) &&
            question.find(c.name) != std::string::npos) {
          for (std::size_t k = i; k < i + raw.size(); ++k) named_column[k] = true;
        }
      }
    }
  }
  // A name run together from the question's words ("gdpgrow" for GDP growth) is a name, not
  // "growth" asking for a comparison.
  for (const TypedTable& t : tables) {
    for (const Column& c : t.columns) {
      std::vector<std::string> words = name_words(c.name);
      if (words.size() != 1 || words[0].size() < 3) continue;
      for (std::size_t i = 0; i < sing.size(); ++i) {
        for (std::size_t n = 2; n <= 4 && i + n <= sing.size(); ++n) {
          std::vector<std::string> phrase(sing.begin() + static_cast<std::ptrdiff_t>(i),
                                          sing.begin() + static_cast<std::ptrdiff_t>(i + n));
          // Skips phrases that touch a claimed word, so a date or a condition is not turned into a
          // column name.
          if (std::any_of(used.begin() + static_cast<std::ptrdiff_t>(i),
                          used.begin() + static_cast<std::ptrdiff_t>(i + n), [](bool u) { return u; }) ||
              !run_together(words[0], phrase))
            continue;
          for (std::size_t k = i; k < i + n; ++k) named_column[k] = true;
        }
      }
    }
  }
  // A text column literally named "day" or "month" ("Sun", "Mon" …) is what "by day" and
  // "which day" name, not a period of a date, in the table the question is most likely about.
  std::size_t likely = 0;
  {
    int likely_score = -1;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      // A preliminary score, taken before the marker words are known. It decides nothing except
      // whose "day" or "month" column is protected.
      int score = hits_for(tables[i], tokens, sing, used).score();
      if (score > likely_score) likely = i, likely_score = score;
    }
  }
  {
    const TypedTable& t = tables[likely];
    for (const Column& c : t.columns) {
      if (c.kind != ColumnKind::kText || c.period_part) continue;
      std::vector<std::string> words = name_words(c.name);
      // Applies to a column named by the unit alone. "Order Month" has two words and is matched in
      // the ordinary way.
      if (words.size() != 1 || !unit_word(words[0])) continue;
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (sing[i] == words[0]) named_column[i] = true;
      }
    }
  }
  // Named columns are shown to read_markers() as used, so it passes over them.
  std::vector<bool> marker_used = used;
  for (std::size_t i = 0; i < tokens.size(); ++i) marker_used[i] = marker_used[i] || named_column[i];
  Markers markers = read_markers(tokens, marker_used);
  // Takes over what the markers claimed, without the named columns: those words must stay free for
  // hits_for().
  for (std::size_t i = 0; i < tokens.size(); ++i) used[i] = used[i] || (marker_used[i] && !named_column[i]);
  // "Which day was the windiest?", "the month with the most rain": a ranking of periods.
  Grain ranked_period = Grain::kNone;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] != "which" && tokens[i] != "what" && tokens[i] != "the") continue;
    std::size_t k = i + 1;
    if (named_column[k]) continue;
    if (auto unit = unit_word(tokens[k]);
        unit &&
        (tokens[i] != "the" || (k + 1 < tokens.size() && (tokens[k + 1] == "with" || tokens[k + 1] == "had")))) {
      ranked_period = *unit == Unit::kDay       ? Grain::kDay
                      : *unit == Unit::kWeek    ? Grain::kWeek
                      : *unit == Unit::kMonth   ? Grain::kMonth
                      : *unit == Unit::kQuarter ? Grain::kQuarter
                                                : Grain::kYear;
      used[k] = true;
      break;
    }
    if (tokens[k] == "date" && tokens[i] != "the") {
      ranked_period = Grain::kDay;
      used[k] = true;
      break;
    }
  }
  bool superlative_asked = markers.superlative_high || markers.superlative_low;
  if (ranked_period == Grain::kNone && superlative_asked) {
    // "What was the hottest day?": a period word left free next to a superlative.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // Asks for the singular, as in "the hottest day", where one period is wanted. A plural needs
      // the "top 5 days" form below.
      if (used[i] || named_column[i] || tokens[i] != singular(tokens[i])) continue;
      if (auto unit = unit_word(tokens[i]); unit && *unit != Unit::kQuarter) {
        ranked_period = *unit == Unit::kDay     ? Grain::kDay
                        : *unit == Unit::kWeek  ? Grain::kWeek
                        : *unit == Unit::kMonth ? Grain::kMonth
                                                : Grain::kYear;
        used[i] = true;
        break;
      }
    }
  }
  // "Which month …" without a superlative or a number ranks nothing. The unit's word stays claimed
  // all the same.
  if (ranked_period != Grain::kNone && !superlative_asked && !markers.limit) ranked_period = Grain::kNone;
  // "Top 5 days by wind": ranked days.
  if (ranked_period == Grain::kNone && markers.limit) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      // The unit stands behind the number, two tokens after "top" or "bottom".
      if ((tokens[i] == "top" || tokens[i] == "bottom") && i + 2 < tokens.size() && unit_word(tokens[i + 2])) {
        Unit unit = *unit_word(tokens[i + 2]);
        ranked_period = unit == Unit::kDay       ? Grain::kDay
                        : unit == Unit::kMonth   ? Grain::kMonth
                        : unit == Unit::kWeek    ? Grain::kWeek
                        : unit == Unit::kQuarter ? Grain::kQuarter
                                                 : Grain::kYear;
        used[i + 2] = true;
      }
    }
  }

  // Which table: the one whose name, columns and values the question uses most; the previous
  // answer's table when the question names none of them.
  std::vector<TableHits> all_hits;
  std::size_t best = 0;
  int best_score = -1;
  std::optional<std::size_t> previous_table;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The final hits, made now that dates, conditions and marker words are all claimed.
    all_hits.push_back(hits_for(tables[i], tokens, sing, used));
    if (previous && tables[i].source.key == previous->source_key) previous_table = i;
    int score = all_hits.back().score();
    // The strict comparison keeps the first table on equal scores; the tie itself is dealt with
    // below.
    if (score > best_score) {
      best = i;
      best_score = score;
    }
  }
  // Zero means the question used no word that a table knows. That lets the previous table stand in
  // and limits what counts as specific.
  bool names_something = best_score > 0;
  // Two tables that match equally well are asked about, unless the conversation is on one of them.
  if (best_score > 0 && tables.size() > 1) {
    std::vector<std::size_t> tied;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (all_hits[i].score() == best_score) tied.push_back(i);
    }
    if (tied.size() > 1) {
      if (previous_table && std::find(tied.begin(), tied.end(), *previous_table) != tied.end()) {
        best = *previous_table;
      } else {
        // Reading goes on with the first of the tied tables. Later steps that settle the matter
        // clear this list.
        reading.candidates = tied;
      }
    }
  }
  // What "how many …" counts must be something a table holds.
  if (markers.count_words) {
    // Words that mean rows in general are accepted without looking for them in the tables.
    static const std::set<std::string> kAnyRows = {"row",  "record",      "entry", "item",
                                                   "line", "transaction", "time",  "thing"};
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      if (tokens[i - 1] != "many" &&
          !(tokens[i - 1] == "of" && i >= 2 && (tokens[i - 2] == "number" || tokens[i - 2] == "count")))
        continue;
      std::size_t k = i;
      while (k < tokens.size() &&
             (tokens[k] == "distinct" || tokens[k] == "unique" || tokens[k] == "different" || tokens[k] == "new"))
        ++k;
      if (k >= tokens.size() || is_filler(sing[k]) || kAnyRows.count(sing[k]) != 0) break;
      // Looks in every table, not just the best one, because the point is whether the thing exists
      // at all.
      bool known = false;
      for (const TypedTable& t : tables) {
        for (const std::string& w : name_words(t.source.name)) known = known || same_meaning(w, sing[k]);
        for (const Column& c : t.columns) {
          for (const std::string& w : name_words(c.name)) known = known || same_meaning(w, sing[k]);
          for (const auto& [value, count] : c.values) {
            for (const std::string& w : name_words(value))
              known = known || w == sing[k] || people_word(tokens[k], w) || people_word(sing[k], w);
          }
        }
      }
      // Reported beside the reading; it does not stop it. The first counted noun decides.
      if (!known) reading.unmatched_subject = tokens[k];
      break;
    }
  }
  if (!names_something && previous_table) best = *previous_table;
  const TypedTable& table = tables[best];
  // A copy, because the step below may take column hits out of it.
  TableHits hits = all_hits[best];
  // "How many passengers", "what share of bills": a noun that names the rows themselves (the
  // source's name, an identifier column, a word of a longer number column's name) counts rows.
  bool rows_noun = false;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    bool after_many = tokens[i - 1] == "many" && markers.count_words;
    bool after_share = tokens[i - 1] == "of" && i >= 2 &&
                       (tokens[i - 2] == "share" || tokens[i - 2] == "percentage" || tokens[i - 2] == "proportion" ||
                        tokens[i - 2] == "percent");
    if (!after_many && !after_share) continue;
    auto in_value = [&](std::size_t at) {
      return std::any_of(hits.values.begin(), hits.values.end(),
                         [&](const ValueHit& v) { return at >= v.match.begin && at < v.match.end; });
    };
    while (i + 1 < tokens.size() && in_value(i)) ++i;
    // The singular after "share of" is a quantity such as revenue, and a plural is things that can
    // be counted.
    if (tokens[i] == singular(tokens[i])) break;  // "how much", "share of revenue": a measure
    bool names_rows = false;
    for (const std::string& w : name_words(table.source.name)) names_rows = names_rows || same_meaning(w, sing[i]);
    bool other = false;
    for (const ColumnHit& h : hits.columns) {
      if (i < h.match.begin || i >= h.match.end) continue;
      const Column& c = table.columns[h.column];
      // A word for quantity asks for the sum of that column, so it must not be taken for the rows.
      bool units = same_meaning(sing[i], "quantity") || &c == quantity_column(table);  // "how many units"
      bool row_word = is_identifier(c) || (c.kind == ColumnKind::kNumber && !h.match.full && !units) ||
                      (c.kind == ColumnKind::kDate && !h.match.full);
      if (row_word) {
        names_rows = true;
      } else {
        other = true;
      }
    }
    for (const ValueHit& v : hits.values) other = other || (i >= v.match.begin && i < v.match.end);
    if (!names_rows || other) break;
    rows_noun = true;
    // The noun is claimed and its column hits are dropped. "How many passengers" over PassengerId
    // then counts rows instead of distinct numbers.
    used[i] = true;
    hits.columns.erase(std::remove_if(hits.columns.begin(), hits.columns.end(),
                                      [&](const ColumnHit& h) { return i >= h.match.begin && i < h.match.end; }),
                       hits.columns.end());
    break;
  }
  reading.table = best;

  // A name the question gives that no table holds ("Tesla's share price"): said, never answered
  // with a figure of something else.
  {
    // Every token that something has explained by now. A name outside this set is one the tables
    // do not know.
    std::vector<bool> covered = used;
    for (const ColumnHit& h : hits.columns) {
      for (std::size_t i = h.match.begin; i < h.match.end; ++i) covered[i] = true;
    }
    for (const ValueHit& v : hits.values) {
      for (std::size_t i = v.match.begin; i < v.match.end; ++i) covered[i] = true;
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::string& w = cased[i];
      if (covered[i] || w.empty() || !std::isupper(static_cast<unsigned char>(w[0])) || w.size() < 2) continue;
      if (is_filler(sing[i]) || lexicon.count(sing[i]) || lexicon.count(tokens[i]) || common_word(tokens[i]) ||
          is_digits(tokens[i]) || unit_word(tokens[i]))
        continue;
      bool all_caps =
          std::none_of(w.begin(), w.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
      bool possessive =
          question.find(w + "'s") != std::string::npos || question.find(w + "\xE2\x80\x99s") != std::string::npos;
      // The first word of a sentence has a capital anyway, so it counts as a name only in full
      // capitals or with a possessive ending.
      if (i == 0 && !all_caps && !possessive) continue;
      reading.unknown_value = w;
      if (const Column* c = column_for_name(table, w)) {
        reading.unknown_value_column = c->sql;
        reading.suggestions = closest_values(*c, w, 5);
      }
      // The unknown name is the answer to give, so the question of which table was meant is
      // dropped.
      reading.candidates.clear();
      return reading;
    }
    // The same for a name written in lower case where a value would stand ("the average price in
    // zebra", "orders shipped to japan"): a word right after in, for, from, at or to that no table
    // knows in any form.
    static const std::set<std::string> kPlaces = {"in", "for", "from", "at", "to"};
    static const std::set<std::string> kHarmless = {
        "general", "particular", "total",      "detail",  "details", "dollar", "dollars",  "euro",    "euros",
        "pounds",  "minutes",    "hours",      "days",    "weeks",   "months", "years",    "units",   "percent",
        "average", "recent",     "short",      "summary", "full",    "stock",  "everyone", "anyone",  "date",
        "order",   "ascending",  "descending", "value",   "values",  "number", "numbers",  "figures", "figure"};
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      const std::string& w = tokens[i];
      // Allows one "the" in between, as in "in the zebra".
      bool after_place =
          kPlaces.count(tokens[i - 1]) != 0 || (i >= 2 && tokens[i - 1] == "the" && kPlaces.count(tokens[i - 2]) != 0);
      // Limited to words of three letters or more without digits, so codes and numbers are not
      // reported as unknown names.
      if (covered[i] || !after_place || w.size() < 3 || cased[i].empty() ||
          !std::all_of(w.begin(), w.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        continue;
      if (is_filler(sing[i]) || lexicon.count(sing[i]) || lexicon.count(w) || lexicon.count(singular(w)) ||
          common_word(w) || unit_word(w) || kHarmless.count(w) || in_synonym_group(sing[i]))
        continue;
      bool person = false;
      // "women" and the like are readable as values in principle, so they are not treated as
      // unknown names.
      for (const std::string& value : {std::string("female"), std::string("male")})
        person = person || people_word(w, value);
      if (person) continue;
      reading.unknown_value = cased[i];
      if (const Column* c = column_for_name(table, cased[i])) {
        reading.unknown_value_column = c->sql;
        reading.suggestions = closest_values(*c, cased[i], 5);
      }
      reading.candidates.clear();
      return reading;
    }
  }

  // Relative dates count from today, or from just after the data's newest date when the data is
  // historical.
  QueryPlan plan;
  const Column* date_column = nullptr;
  for (const ColumnHit& hit : hits.columns) {
    const Column& c = table.columns[hit.column];
    // The first date column the question touches is taken, and a later one replaces it if its
    // whole name was written.
    if (c.kind == ColumnKind::kDate && (!date_column || hit.match.full)) date_column = &c;
  }
  if (!date_column) date_column = first_date_column(table);
  Day anchor = today;
  bool historical = false;
  if (date_column && !date_column->last_date.empty()) {
    if (auto last = parse_date_value(date_column->last_date);
        last && last->serial() < today.serial() - kHistoricalDays) {
      anchor = *last;
      historical = true;
    }
  }
  // Second reading with the anchor that fits the table. From here on the spans and `ranges` run in
  // parallel, one range for each span.
  date_spans = find_dates(tokens, anchor, historical);
  std::vector<DateRange> ranges;
  for (const DateSpan& span : date_spans) {
    ranges.push_back(span.range);
    // Says which dates were meant, since "last month" over old data is not the month the user has
    // in mind.
    if (span.relative && historical) {
      reading.notes.push_back("The newest date in " + table.source.name + " is " + day_label(anchor) +
                              ", so I read \xE2\x80\x9C" + span.phrase +
                              "\xE2\x80\x9D as the latest period in the data: " + span.range.label + ".");
    }
  }

  // Filters: category values the question names, one filter per column. A value used as a verb
  // before how it was done ("paid with PayPal", "shipped via UPS") is the verb, not a filter.
  auto verb_before = [&](const ValueHit& hit) {
    // "paid with paypal": "paid" is followed by a linking word and then by a value of another
    // column, so it is the verb and makes no filter.
    std::size_t at = hit.match.end;
    if (hit.match.words != 1 || at + 1 >= tokens.size()) return false;
    const std::string& link = tokens[at];
    if (link != "with" && link != "via" && link != "using" && link != "through" && link != "by") return false;
    return std::any_of(hits.values.begin(), hits.values.end(), [&](const ValueHit& other) {
      return other.column != hit.column && other.match.begin == at + 1;
    });
  };
  // "tickets opened in January": the verb before a date says when, it is no Status "Open".
  auto dated_verb = [&](const ValueHit& hit) {
    std::size_t at = hit.match.begin;
    // Limited to single words in -ed. The length is tested first, so counting back two letters is
    // within the word.
    if (hit.match.words != 1 || tokens[at].size() < 4 || tokens[at].compare(tokens[at].size() - 2, 2, "ed") != 0)
      return false;
    return std::any_of(date_spans.begin(), date_spans.end(), [&](const DateSpan& d) {
      return d.begin == at + 1 || (d.begin == at + 2 && (tokens[at + 1] == "in" || tokens[at + 1] == "on"));
    });
  };
  for (const ValueHit& hit : hits.values) {
    if (verb_before(hit) || dated_verb(hit)) continue;
    const Column& c = table.columns[hit.column];
    // A second value of the same column joins the existing filter and widens it, so "north and
    // south" matches either. Separate filters would demand both at once and match nothing.
    auto it =
        std::find_if(plan.filters.begin(), plan.filters.end(), [&](const Filter& f) { return f.column == c.sql; });
    if (it == plan.filters.end()) {
      plan.filters.push_back({c.sql, {hit.value}});
    } else {
      it->values.push_back(hit.value);
    }
  }

  // Columns: dimensions after "by", "per", "which" …; numbers are measures.
  static const std::set<std::string> kGroupWords = {"by",    "per",  "each",  "across", "every",
                                                    "which", "what", "among", "for"};
  static const std::set<std::string> kTopWords = {"top",  "bottom", "best",    "worst",   "highest", "lowest",
                                                  "most", "least",  "biggest", "largest", "smallest"};
  // These pointers lead into the chosen table's columns and last as long as the tables passed in.
  const Column* measure = nullptr;
  const Column* dimension = nullptr;
  const Column* counted = nullptr;                      // "how many customers"
  std::optional<Match> measure_match, dimension_match;  // the words that named them
  bool dimension_plural = false;
  // Best matches first, and at equal scores the earlier word, because the first column to claim a
  // word keeps it.
  std::vector<ColumnHit> ordered = hits.columns;
  std::sort(ordered.begin(), ordered.end(), [](const ColumnHit& a, const ColumnHit& b) {
    return a.match.score() != b.match.score() ? a.match.score() > b.match.score() : a.match.begin < b.match.begin;
  });
  // The words that a column has claimed so far in the loop below.
  std::vector<Match> taken;
  // Numeric conditions go to the number column named just before them ("delayed more than 60
  // minutes"), else just after, else the table's main measure.
  std::set<std::string> condition_columns;
  for (const NumberCondition& condition : conditions) {
    const Column* target = nullptr;
    std::size_t distance = tokens.size() + 1;
    for (const ColumnHit& hit : hits.columns) {
      const Column& c = table.columns[hit.column];
      if (c.kind != ColumnKind::kNumber) continue;
      // A column before the condition counts its real distance, and one behind it is put further
      // off. With 10 tokens, a neighbour in front has distance 0 and a neighbour behind 0 + 5 + 1
      // = 6.
      std::size_t d = hit.match.end <= condition.begin   ? condition.begin - hit.match.end
                      : hit.match.begin >= condition.end ? hit.match.begin - condition.end + tokens.size() / 2 + 1
                                                         : tokens.size();
      if (d < distance) {
        distance = d;
        target = &c;
      }
    }
    // These two words name their column themselves, whatever number column stands nearer.
    if (tokens[condition.begin] == "older" || tokens[condition.begin] == "younger") {
      for (const Column& c : table.columns) {
        for (const std::string& w : name_words(c.name))
          if (w == "age" && c.kind == ColumnKind::kNumber) target = &c;
      }
    }
    if (!target) target = default_measure(table);
    // A table without a usable number column cannot hold the condition, so it is left out of the
    // plan.
    if (!target) continue;
    Filter f{target->sql, {}, condition.compare, condition.number, condition.upper};
    plan.filters.push_back(f);
    // Remembered so that the column that limits the rows is not also taken as the figure asked
    // for.
    condition_columns.insert(target->sql);
  }
  // Looks further back than preceded_by(): up to three tokens, across words nobody has claimed. It
  // stops at a preposition or verb, at a used word and at a word that names another column or
  // value, since the grouping word then belongs to that one.
  auto group_word_before = [&](std::size_t at) {
    static const std::set<std::string> kStops = {"of", "with", "than", "in",  "on",   "and", "or", "from",
                                                 "to", "is",   "was",  "are", "were", "had", "has"};
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
      const std::string& w = tokens[at - back];
      if (kGroupWords.count(w) != 0) return true;
      if (kStops.count(w) != 0 || (used[at - back] && w != "each" && w != "every")) return false;
      for (const ColumnHit& other : hits.columns) {
        if (at - back >= other.match.begin && at - back < other.match.end) return false;
      }
      for (const ValueHit& value : hits.values) {
        if (at - back >= value.match.begin && at - back < value.match.end) return false;
      }
    }
    return false;
  };
  // Works on a copy of each hit, because a clash may give it other words. Number columns become
  // measures, dates a trend, yes/no columns filters, and text columns groupings or things to
  // count.
  for (ColumnHit hit : ordered) {
    bool clash = false;
    for (const Match& m : taken) clash = clash || overlaps(m, hit.match);
    if (clash && table.columns[hit.column].kind == ColumnKind::kNumber) {
      // "Which product sold the most units": "product" went to the grouping, so Lineitem
      // quantity is named by its other word ("units" for quantity), if the question has one.
      std::vector<bool> blocked = used;
      // The second search may use neither the words other columns took nor those of the values.
      for (const Match& m : taken) std::fill(blocked.begin() + m.begin, blocked.begin() + m.end, true);
      for (const ValueHit& v : hits.values)
        std::fill(blocked.begin() + v.match.begin, blocked.begin() + v.match.end, true);
      if (auto again = match_name(name_words(table.columns[hit.column].name), sing, blocked, true)) {
        hit.match = *again;
        clash = false;
      }
    }
    if (clash) continue;
    const Column& c = table.columns[hit.column];
    if (c.kind == ColumnKind::kDate) {
      if (!hit.match.full) continue;  // "per order" is no "by Order Date"
      taken.push_back(hit.match);
      // "by order date" groups by day unless a period was named.
      if (preceded_by(tokens, hit.match.begin, {"by", "per"}) && !markers.trend) {
        markers.trend = true;
        if (markers.grain == Grain::kNone) markers.grain = Grain::kDay;
      }
      continue;
    }
    if (c.kind == ColumnKind::kNumber) {
      taken.push_back(hit.match);
      // Its words stay claimed, so they cannot feed another column.
      if (is_identifier(c)) continue;  // numbers that name rows are never summed
      // "did not survive" over a 0/1 column: the rows where it is 0.
      bool flag = c.distinct == 2 && c.min == 0 && c.max == 1;
      bool negated = false;
      for (std::size_t back = 1; back <= 2 && back <= hit.match.begin; ++back) {
        const std::string& w = tokens[hit.match.begin - back];
        negated = negated || w == "not" || w == "never" || w == "didn't" || w == "didnt" || w == "t";
      }
      if (flag && negated) {
        // Equality with a number is written as a range from 0 to 0, as the plan's equality
        // compares text values.
        plan.filters.push_back({c.sql, {}, Compare::kBetween, 0, 0});
        continue;
      }
      bool few_values = c.distinct > 0 && c.distinct <= 12;
      // "third class" over a class column of 1, 2, 3.
      if (auto n = ordinal_word(tokens[hit.match.begin]); n && few_values && *n >= c.min && *n <= c.max) {
        // "third class" keeps the rows from 3 to 3.
        plan.filters.push_back({c.sql, {}, Compare::kBetween, static_cast<double>(*n), static_cast<double>(*n)});
        continue;
      }
      // "average fare by class": a number column of a few values, after "by", is a grouping.
      bool other_number = std::any_of(hits.columns.begin(), hits.columns.end(), [&](const ColumnHit& h) {
        return h.column != hit.column && table.columns[h.column].kind == ColumnKind::kNumber;
      });
      if (few_values && !dimension && other_number &&
          preceded_by(tokens, hit.match.begin, {"by", "per", "each", "every", "which", "what"})) {
        dimension = &c;
        continue;
      }
      // The best-scoring number column becomes the measure, and later ones are passed over.
      if (!measure && condition_columns.count(c.sql) == 0) {
        measure = &c;
        measure_match = hit.match;
      }
      continue;
    }
    // "by smoker" groups; "paid by smokers" names the people the column says yes for.
    bool plural_people = tokens[hit.match.end - 1] != sing[hit.match.end - 1];
    if (c.kind == ColumnKind::kBoolean && (plural_people || !preceded_by(tokens, hit.match.begin, kGroupWords))) {
      // "bills from smokers": the yes/no column named by its word, kept to its yes rows; "non-smokers" to the others.
      bool negated =
          hit.match.begin > 0 && (tokens[hit.match.begin - 1] == "non" || tokens[hit.match.begin - 1] == "not" ||
                                  tokens[hit.match.begin - 1] == "no");
      // Finds how this column spells yes and no, since the filter has to match the stored text.
      std::string yes, no;
      for (const auto& [value, count] : c.values) {
        std::string v = value;
        std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (v == "yes" || v == "true" || v == "y" || v == "t") yes = value;
        if (v == "no" || v == "false" || v == "n" || v == "f") no = value;
      }
      const std::string& wanted = negated ? no : yes;
      // If the wanted side is not among the values, the column goes on and is handled like a text
      // column.
      if (!wanted.empty()) {
        plan.filters.push_back({c.sql, {wanted}});
        taken.push_back(hit.match);
        continue;
      }
    }
    // A text column.
    bool grouped = preceded_by(tokens, hit.match.begin, kGroupWords) || group_word_before(hit.match.begin) ||
                   preceded_by(tokens, hit.match.begin, kTopWords, 3);
    bool counting =
        (markers.count_words || markers.distinct_words) && hit.match.begin > 0 &&
        (preceded_by(tokens, hit.match.begin, {"many", "of", "distinct", "unique", "different", "count"}, 3));
    // Three roles in order of preference: a grouping asked for by a word before it, a thing to be
    // counted, and a grouping implied by a superlative. A near-unique column groups only when its
    // whole name was written.
    if (grouped && !dimension && (hit.match.full || !is_id_like(table, c))) {
      dimension = &c;
      dimension_match = hit.match;
      dimension_plural = tokens[hit.match.end - 1] != sing[hit.match.end - 1];
      taken.push_back(hit.match);
    } else if (counting && !counted && (hit.match.full || markers.distinct_words)) {
      counted = &c;
      taken.push_back(hit.match);
    } else if (!dimension && hit.match.full && !is_id_like(table, c) &&
               (markers.superlative_high || markers.superlative_low) &&
               std::none_of(hits.values.begin(), hits.values.end(),
                            [&](const ValueHit& v) { return v.column == hit.column; })) {
      // Not taken when the question also names a value of this column, because the column's word
      // then merely introduces that value.
      dimension = &c;  // "the region with the highest revenue"
      dimension_plural = tokens[hit.match.end - 1] != sing[hit.match.end - 1];
      taken.push_back(hit.match);
    }
  }
  if (!measure && !condition_columns.empty() && markers.aggregate && *markers.aggregate != Aggregate::kCount &&
      !markers.count_words) {
    // "the average delay of flights delayed more than an hour": the condition's column is measured.
    measure = table.column(*condition_columns.begin());
  }
  // "Which film grossed the most?", "top 5 films by gross": the column that names the rows.
  if (!dimension && (superlative_asked || markers.limit) && ranked_period == Grain::kNone) {
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      bool counted_rows = markers.limit && i >= 2 && (tokens[i - 2] == "top" || tokens[i - 2] == "bottom") &&
                          small_number(tokens[i - 1]);
      if (tokens[i - 1] != "which" && tokens[i - 1] != "what" && !counted_rows) continue;
      bool names_rows = false;
      // When the word after "which" or "top 5" names the source, as "films" does for a film list,
      // the single rows are ranked by their title or name.
      for (const std::string& w : name_words(table.source.name)) names_rows = names_rows || same_meaning(w, sing[i]);
      if (names_rows) dimension = label_column(table);
      break;
    }
    // "Who is the highest paid?": the row's name.
    if (!dimension && !tokens.empty() && (tokens[0] == "who" || tokens[0] == "whose")) dimension = label_column(table);
  }
  // "revenue" matched to Discount Amount only through "amount": the table's own money (its
  // Total) is what the word means there.
  if (measure && measure_match && !measure_match->exact && !measure_match->full &&
      is_money_word(sing[measure_match->begin])) {
    // Replaces a loose match by the main money column when that one is additive and has a unit.
    const Column* main = default_measure(table);
    if (main && main != measure && main->additive && !main->unit.empty()) measure = main;
  }
  // Recorded before any default is filled in: later steps treat a measure the user named
  // differently from one that was assumed.
  bool measure_named = measure != nullptr;

  // Follow-ups build on the previous reading: "and by region?", "what about last year?".
  bool asks_itself = measure_named || counted || markers.count_words || markers.aggregate || markers.share ||
                     markers.superlative_high || markers.superlative_low;
  // What a short follow-up brings: a grouping, a date, a filter or a trend without a figure of its
  // own.
  bool adds_something = dimension || !ranges.empty() || !plan.filters.empty() || markers.trend ||
                        markers.grain != Grain::kNone || markers.compare;
  // "How many was that?", "what was the average of those?": the previous plan, measured anew.
  bool refers_back = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& w = tokens[i];
    // A pronoun refers back when it ends the question ("how many was that") or comes before "in",
    // "of" or "by". Elsewhere it may simply introduce a clause.
    if ((w == "that" || w == "those" || w == "them" || w == "it" || w == "these") && i + 1 >= tokens.size() - 0)
      refers_back = true;
    if ((w == "that" || w == "those" || w == "these" || w == "them") && i + 1 < tokens.size() &&
        (tokens[i + 1] == "in" || tokens[i + 1] == "of" || tokens[i + 1] == "by"))
      refers_back = true;
  }
  // A question that names its own measure, count or filter stands by itself in spite of the
  // pronoun.
  refers_back = refers_back && !measure_named && !counted && plan.filters.empty();
  // Needs a previous table that is still present, and the question must not name a different one.
  if (previous && previous_table && (markers.follow_up_opening || refers_back || (!asks_itself && adds_something)) &&
      (!names_something || best == *previous_table)) {
    reading.follow_up = true;
    reading.specific = true;
    reading.table = *previous_table;
    reading.understood = true;
    // Starts from the whole previous plan, and the steps below change just what the new question
    // mentions.
    QueryPlan next = previous->plan;
    const TypedTable& same = tables[*previous_table];
    if (dimension) {
      next.dimension = dimension->sql;
      // A grouping replaces the periods, since build_query() would otherwise put the grain first.
      next.grain = Grain::kNone;
      if (markers.limit) next.limit = *markers.limit;
    }
    if (markers.trend || markers.grain != Grain::kNone) {
      const Column* d = next.date_column.empty() ? first_date_column(same) : same.column(next.date_column);
      if (d) {
        next.date_column = d->sql;
        next.grain = markers.grain != Grain::kNone ? markers.grain : default_grain(d, next.range);
        // The reverse: a trend replaces the categories and any ranking.
        next.dimension.clear();
        next.limit = 0;
      }
    }
    if (!ranges.empty()) {
      const Column* d = next.date_column.empty() ? first_date_column(same) : same.column(next.date_column);
      if (d) {
        next.date_column = d->sql;
        next.range = ranges.front();
        // Without a comparison the old earlier period is removed. It belonged to the range that
        // was just replaced.
        next.previous = markers.compare
                            ? std::optional<DateRange>(ranges.size() > 1 ? ranges[1] : previous_of(ranges.front()))
                            : std::nullopt;
      }
    }
    // After "revenue in North", "what about South?" replaces the region, while filters on other
    // columns stay.
    for (const Filter& f : plan.filters) {
      auto it =
          std::find_if(next.filters.begin(), next.filters.end(), [&](const Filter& g) { return g.column == f.column; });
      if (it == next.filters.end()) {
        next.filters.push_back(f);
      } else {
        *it = f;
      }
    }
    if (measure) {
      next.measure = measure->sql;
      // A count has no use for the new measure, so it turns into a sum or an average according to
      // the column.
      if (!markers.aggregate && (next.aggregate == Aggregate::kCount || next.aggregate == Aggregate::kCountDistinct))
        next.aggregate = measure->additive ? Aggregate::kSum : Aggregate::kAverage;
    }
    // An aggregate other than a count needs a column to work on; without one the previous
    // aggregate stays.
    if (markers.aggregate && *markers.aggregate != Aggregate::kCount && !next.measure.empty()) {
      next.aggregate = *markers.aggregate;
    } else if (markers.count_words && !measure && !counted) {
      next.aggregate = Aggregate::kCount;
      next.measure.clear();
    } else if (counted) {
      next.aggregate = Aggregate::kCountDistinct;
      next.measure = counted->sql;
    }
    // With nothing to rank, a superlative means the lowest or highest single value.
    if (superlative_asked && next.dimension.empty() && next.grain == Grain::kNone && !next.measure.empty() &&
        !markers.aggregate) {
      next.aggregate = markers.superlative_low ? Aggregate::kMin : Aggregate::kMax;
    }
    if (markers.share && !next.previous) {
      // A share needs parts: either groups, or filters that set a part against the whole.
      next.share = !next.dimension.empty() || !next.filters.empty();
      if (next.aggregate != Aggregate::kCount && next.aggregate != Aggregate::kSum)
        next.aggregate = next.measure.empty() ? Aggregate::kCount : Aggregate::kSum;
    }
    reading.plan = std::move(next);
    // The conversation has settled the table, so a tie is no longer a question.
    reading.candidates.clear();
    return reading;
  }

  // Leaves `understood` unset. The table is already filled in, but there is no plan to run.
  if (!names_something && !asks_itself && ranges.empty() && conditions.empty()) return reading;  // nothing to go on

  // The aggregate.
  if (markers.aggregate) plan.aggregate = *markers.aggregate;
  // Tells an aggregate the user wrote from one chosen here, which may still be changed by a
  // superlative or by another column.
  bool explicit_aggregate = markers.aggregate.has_value();
  if (counted) {
    plan.aggregate = Aggregate::kCountDistinct;
    plan.measure = counted->sql;
  } else if (markers.distinct_words && dimension && !measure) {
    plan.aggregate = Aggregate::kCountDistinct;  // "how many distinct customers": the dimension was counted
    plan.measure = dimension->sql;
    // The column is now what is counted. Grouping by it as well would give 1 for each group.
    dimension = nullptr;
  } else if (measure) {
    // "average profit per sale" where only the revenue column matched (through "sale"): the word
    // right after the aggregate names the measure, and when no column holds it, that is said.
    for (std::size_t i = 0; i + 1 < tokens.size() && explicit_aggregate; ++i) {
      static const std::set<std::string> kAggregateWords = {"average", "avg", "mean", "total", "sum"};
      // Looks at the first aggregate word and the token right after it; the loop ends there
      // whatever comes of it.
      if (!kAggregateWords.count(sing[i])) continue;
      std::size_t next = i + 1;
      if (used[next] || common_word(tokens[next]) || is_filler(sing[next])) break;
      bool taken = false;
      for (const ColumnHit& h : hits.columns) taken = taken || (next >= h.match.begin && next < h.match.end);
      for (const ValueHit& v : hits.values) taken = taken || (next >= v.match.begin && next < v.match.end);
      for (const std::string& w : name_words(table.source.name)) taken = taken || w == sing[next];
      // Reported when the word belongs to a known kind of measure. An unfamiliar word is left
      // alone, as the measure already has a match.
      if (!taken && (is_money_word(sing[next]) || in_synonym_group(sing[next]))) {
        reading.unknown_measure = tokens[next];
        return reading;
      }
      break;
    }
    plan.measure = measure->sql;
    // Amounts that add up are summed. For a price or a rating, which does not, the average is the
    // sensible figure.
    if (!explicit_aggregate) plan.aggregate = measure->additive ? Aggregate::kSum : Aggregate::kAverage;
  } else if ((explicit_aggregate && plan.aggregate != Aggregate::kCount && !markers.count_words) ||
             (superlative_asked && !markers.count_words && !dimension && ranked_period == Grain::kNone)) {
    // A measure the question names that no column holds ("total profit" without a profit
    // column, "the highest savings rate") is said, not replaced by another one or a count.
    // "How much did customers in the UK spend?": who did it and the verb of paying name no
    // measure; the table's own money is what they spent.
    static const std::set<std::string> kWho = {"customer", "client", "buyer",  "user",    "people", "person",
                                               "employee", "staff",  "member", "shopper", "guest",  "visitor"};
    static const std::set<std::string> kPaying = {"spend", "spent", "pay",   "paid",    "earn",     "earned",
                                                  "make",  "made",  "bring", "brought", "generate", "generated"};
    // Verbs of paying are passed over only in a question formed with "did", "do" or "does".
    bool by_verb = std::any_of(tokens.begin(), tokens.end(),
                               [](const std::string& w) { return w == "did" || w == "do" || w == "does"; });
    // Ends at the first word that could be the missing measure, and that one word is reported.
    for (std::size_t i = 0; i < tokens.size() && reading.unknown_measure.empty(); ++i) {
      if (used[i] || is_filler(sing[i])) continue;
      if (kWho.count(sing[i]) != 0 || (by_verb && kPaying.count(tokens[i]) != 0)) continue;
      bool taken_by_hit = false;
      for (const ColumnHit& h : hits.columns) taken_by_hit = taken_by_hit || (i >= h.match.begin && i < h.match.end);
      for (const std::string& w : name_words(table.source.name)) taken_by_hit = taken_by_hit || w == sing[i];
      for (const ValueHit& v : hits.values) taken_by_hit = taken_by_hit || (i >= v.match.begin && i < v.match.end);
      // A word of three letters or more that appears in no table's vocabulary and is no common
      // word, number or unit.
      bool unknown_word = lexicon.count(sing[i]) == 0 && !common_word(tokens[i]) && !is_digits(tokens[i]) &&
                          tokens[i].size() > 2 && !unit_word(tokens[i]);
      if (!taken_by_hit && (is_money_word(sing[i]) || in_synonym_group(sing[i]) || unknown_word))
        reading.unknown_measure = tokens[i];
    }
    if (!reading.unknown_measure.empty()) return reading;
    if (!explicit_aggregate) {
      plan.aggregate = Aggregate::kCount;  // "what was the most?" keeps counting rows
    } else if (const Column* m = default_measure(table)) {
      // "What is the total?" names no column, so the table's main measure is summed.
      plan.measure = m->sql;
    } else {
      plan.aggregate = Aggregate::kCount;
    }
  } else {
    // "What was the conversion rate?": a thing the question names after "the" that no table
    // knows is said, not answered with a count of rows.
    if (!markers.count_words && !dimension && !counted && !rows_noun && hits.values.empty()) {
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::string& before = tokens[i - 1];
        // Looks at nouns after "the", "our" or "my", since those point at a definite thing and not
        // at a description.
        if (used[i] || (before != "the" && before != "our" && before != "my")) continue;
        bool taken_by_hit = false;
        for (const ColumnHit& h : hits.columns) taken_by_hit = taken_by_hit || (i >= h.match.begin && i < h.match.end);
        for (const std::string& w : name_words(table.source.name)) taken_by_hit = taken_by_hit || w == sing[i];
        if (!taken_by_hit && !is_filler(sing[i]) && lexicon.count(sing[i]) == 0 && !common_word(tokens[i]) &&
            !is_digits(tokens[i]) && tokens[i].size() > 2 && !unit_word(tokens[i])) {
          reading.unknown_measure = tokens[i];
          return reading;
        }
      }
    }
    plan.aggregate = Aggregate::kCount;
  }
  // Counting words outrank a total or an average when nothing else is named. Both assignments hang
  // on the condition through the comma.
  if (markers.count_words && !counted && !measure) plan.aggregate = Aggregate::kCount, plan.measure.clear();
  // "How many lamps did we sell?": the units sold, when the table keeps a quantity.
  if (markers.count_words && !counted && !measure) {
    static const std::set<std::string> kSold = {"sell",   "sold",      "buy",       "bought", "ordered", "shipped",
                                                "ship",   "purchased", "purchase",  "unit",   "units",   "piece",
                                                "pieces", "deliver",   "delivered", "move",   "moved"};
    bool units = std::any_of(tokens.begin(), tokens.end(), [](const std::string& w) { return kSold.count(w) != 0; });
    // Skipped when the noun means the rows: "how many orders shipped" counts orders, not the units
    // in them.
    if (const Column* q = quantity_column(table); q && units && !rows_noun) {
      plan.aggregate = Aggregate::kSum;
      plan.measure = q->sql;
    }
  }

  // Superlatives: a ranking with a dimension, a minimum or maximum without one.
  bool superlative = markers.superlative_high || markers.superlative_low;
  if (ranked_period != Grain::kNone && date_column) {
    plan.grain = ranked_period;
    plan.date_column = date_column->sql;
    // One period answers "which month", and a written number asks for that many. The limit also
    // makes build_query() sort by value instead of by time.
    plan.limit = markers.limit ? *markers.limit : 1;
    plan.ascending = markers.superlative_low && !markers.superlative_high;
    // Clears the grouping and the trend, so the steps below neither add categories nor set the
    // limit back to 0.
    dimension = nullptr;
    markers.trend = false;
  } else if (dimension) {
    plan.dimension = dimension->sql;
    if (superlative || markers.limit) {
      plan.ascending = markers.superlative_low && !markers.superlative_high;
      // A plural asks for a list and gets 5 rows, and a singular gets the single best one: "top
      // regions" against "top region".
      plan.limit = markers.limit ? *markers.limit : (dimension_plural || markers.top_word) && dimension_plural ? 5 : 1;
    }
    if (markers.limit) plan.limit = *markers.limit;
  } else if (superlative && !markers.trend && plan.aggregate != Aggregate::kCount) {
    // Without a grouping, "highest price" is the largest value itself. An aggregate the user wrote
    // is kept, apart from the case below.
    if (!plan.measure.empty() && plan.aggregate != Aggregate::kCountDistinct && !explicit_aggregate) {
      plan.aggregate = markers.superlative_low ? Aggregate::kMin : Aggregate::kMax;
    } else if (!plan.measure.empty() && explicit_aggregate && plan.aggregate == Aggregate::kSum && measure_named) {
      // In "the highest total bill" the word "total" was read as a sum, but the superlative asks
      // for one value of the named measure.
      plan.aggregate = markers.superlative_low ? Aggregate::kMin : Aggregate::kMax;
    }
  }

  // "Compare IBM and AMZN", "North vs South": the named values side by side.
  if (markers.compare && ranges.empty() && plan.dimension.empty()) {
    for (const Filter& f : plan.filters) {
      // Two values in one equality filter are what is compared, so that filter's column becomes
      // the grouping.
      if (f.compare == Compare::kEqual && f.values.size() >= 2) {
        plan.dimension = f.column;
        // Switched off so that the date section does not turn the question into a comparison of
        // two periods.
        markers.compare = false;
        reading.side_by_side = true;
        if (plan.measure.empty() && !markers.count_words) {
          if (const Column* m = default_measure(table)) {
            plan.measure = m->sql;
            plan.aggregate = m->additive ? Aggregate::kSum : Aggregate::kAverage;
          }
        }
        break;
      }
    }
  }
  // "Average monthly revenue", "average tickets per week": each period's figure, averaged.
  if (markers.aggregate == Aggregate::kAverage && markers.per_period && !markers.trend_word && !markers.compare &&
      markers.grain != Grain::kNone && date_column && plan.dimension.empty() && ranked_period == Grain::kNone) {
    const Column* m = column_of_plan(table, plan.measure);
    // What is computed inside a period before averaging: rows if there is no measure, otherwise
    // the sum, or the average for a column that does not add up.
    plan.aggregate = !m ? Aggregate::kCount : m->additive ? Aggregate::kSum : Aggregate::kAverage;
    plan.per = markers.grain;
    plan.date_column = date_column->sql;
    // The result is one figure. Leaving the trend on would make the date section group by period.
    markers.trend = false;
    // Fewer distinct dates than rows means that some date holds several rows, or that some rows
    // have none. The average per row then differs from the average per period and is offered
    // beside it.
    if (m && date_column->distinct < table.row_count) {
      // Several rows a period (a row per region and month): the average row is another reading.
      QueryPlan rows = plan;
      rows.per = Grain::kNone;
      rows.aggregate = Aggregate::kAverage;
      reading.alternatives.push_back(std::move(rows));
    }
  }
  // Dates: the range, a comparison, a trend.
  if (!ranges.empty() || markers.trend || markers.compare) {
    if (!date_column) {
      // The plan goes on without dates, and the note says so, since the figure then covers the
      // whole table.
      reading.notes.push_back(table.source.name + " has no date column, so no date range or trend could be applied.");
    } else {
      plan.date_column = date_column->sql;
      if (!ranges.empty()) plan.range = ranges.front();
      auto length = [](const DateRange& r) { return r.to.serial() - r.from.serial(); };
      const auto& ends = date_spans.size() == 1 ? date_spans.front().ends : std::nullopt;
      // Lengths may differ by up to 3 days, because calendar units are uneven: February has 28
      // days and March 31. Otherwise the two names are the ends of one span.
      if (markers.compare && ends && std::llabs(length(ends->first) - length(ends->second)) <= 3) {
        // "Revenue growth from 2023 to 2024": the later period against the earlier one.
        plan.range = ends->second;
        plan.previous = ends->first;
      } else if (markers.compare) {
        if (ranges.size() >= 2) {
          // In "March vs February" the first period named is the current one and the second is
          // what it is compared with.
          plan.previous = ranges[1];
        } else {
          if (!plan.range) {
            // Without a named period a comparison uses months.
            Unit unit = markers.grain == Grain::kYear      ? Unit::kYear
                        : markers.grain == Grain::kQuarter ? Unit::kQuarter
                        : markers.grain == Grain::kWeek    ? Unit::kWeek
                                                           : Unit::kMonth;
            // The last complete unit before today; for historical data the unit that holds the
            // newest date.
            plan.range = calendar_unit(unit, anchor, historical ? 0 : -1);
            if (historical) {
              reading.notes.push_back("The newest date in " + table.source.name + " is " + day_label(anchor) +
                                      ", so the latest full period is " + plan.range->label + ".");
            }
          }
          plan.previous = previous_of(*plan.range);
        }
        // A comparison is one pair of figures, so grouping, ranking and share are cleared.
        plan.dimension.clear();
        plan.limit = 0;
        plan.share = false;
      } else if (markers.trend) {
        // The named period, or one chosen by the length of the range. The limit goes to 0 so that
        // the periods come out in time order and not ranked.
        plan.grain = markers.grain != Grain::kNone ? markers.grain : default_grain(date_column, plan.range);
        plan.dimension.clear();
        plan.limit = 0;
      }
    }
  }
  if (markers.share && !plan.previous) {
    // Averages and extremes do not add up to a whole, so a share is taken of sums, or of row
    // counts when there is no measure.
    if (plan.aggregate == Aggregate::kAverage || plan.aggregate == Aggregate::kMin ||
        plan.aggregate == Aggregate::kMax) {
      plan.aggregate = plan.measure.empty() ? Aggregate::kCount : Aggregate::kSum;
    }
    // Without groups or filters there is no part to compare with the whole, and the plain figure
    // is returned.
    plan.share = !plan.dimension.empty() || !plan.filters.empty();
  }
  // Readings that fit as well: the same words naming another column just as well ("temperature"
  // for temp_max and temp_min), or a category named without "by", "per" or "each" ("the average
  // price of stock symbols": per symbol, or one figure over all of them).
  if (!reading.side_by_side && !plan.previous && !plan.share && ranked_period == Grain::kNone) {
    // The same tokens with the same score: nothing in the wording prefers one column to the other.
    auto same_words = [](const Match& a, const Match& b) {
      return a.begin == b.begin && a.end == b.end && a.score() == b.score();
    };
    for (const ColumnHit& h : hits.columns) {
      const Column& c = table.columns[h.column];
      if (measure_match && measure && plan.measure == measure->sql && &c != measure && c.kind == ColumnKind::kNumber &&
          !is_identifier(c) && condition_columns.count(c.sql) == 0 && same_words(h.match, *measure_match)) {
        QueryPlan other = plan;
        other.measure = c.sql;
        // Chosen again for the other column, which may be a price where the first was a total.
        if (!explicit_aggregate && (plan.aggregate == Aggregate::kSum || plan.aggregate == Aggregate::kAverage))
          other.aggregate = c.additive ? Aggregate::kSum : Aggregate::kAverage;
        reading.alternatives.push_back(std::move(other));
      }
      if (dimension_match && dimension && plan.dimension == dimension->sql && &c != dimension &&
          c.kind == ColumnKind::kText && !is_id_like(table, c) && same_words(h.match, *dimension_match)) {
        QueryPlan other = plan;
        other.dimension = c.sql;
        reading.alternatives.push_back(std::move(other));
      }
    }
    // True while the plan gives a single number over a measure, which a grouping would split up.
    bool one_figure = plan.dimension.empty() && plan.grain == Grain::kNone && !plan.measure.empty() &&
                      plan.aggregate != Aggregate::kCountDistinct;
    for (const ColumnHit& h : hits.columns) {
      const Column& c = table.columns[h.column];
      // The column must be named in full and have between 2 and 50 values, so that a list for each
      // value is worth reading.
      if (!one_figure || c.kind != ColumnKind::kText || !h.match.full || is_id_like(table, c) || c.distinct < 2 ||
          c.distinct > 50)
        continue;
      // Its words must not serve another purpose already, and the column must not be filtered.
      bool free =
          std::none_of(taken.begin(), taken.end(), [&](const Match& m) { return overlaps(m, h.match); }) &&
          std::none_of(hits.values.begin(), hits.values.end(),
                       [&](const ValueHit& v) { return overlaps(v.match, h.match); }) &&
          std::none_of(plan.filters.begin(), plan.filters.end(), [&](const Filter& f) { return f.column == c.sql; });
      if (!free) continue;
      QueryPlan grouped = plan;
      grouped.dimension = c.sql;
      if (grouped.aggregate == Aggregate::kMin || grouped.aggregate == Aggregate::kMax) grouped.limit = 1;
      // "symbols", written as many: per symbol first.
      if (tokens[h.match.end - 1] != sing[h.match.end - 1]) {
        // The order matters: the single figure is saved as the alternative before the grouped plan
        // takes its place.
        reading.alternatives.push_back(plan);
        plan = std::move(grouped);
      } else {
        reading.alternatives.push_back(std::move(grouped));
      }
      break;
    }
    // Three choices at most are offered beside the main reading.
    if (reading.alternatives.size() > 3) reading.alternatives.resize(3);
  }
  reading.plan = std::move(plan);
  reading.understood = true;
  // False when nothing but general words led to the plan, for example a bare "how many".
  reading.specific = names_something || !ranges.empty() || !conditions.empty();
  return reading;
}

// Picks the columns that stand for a table when no question guides the choice. Each may be null,
// and the pointers last as long as the table does.
TableRoles main_roles(const TypedTable& table) {
  TableRoles roles;
  roles.measure = default_measure(table);
  for (const Column& c : table.columns) {
    // The first text column that repeats a small set of values, from 2 to 50, and does not look
    // like an identifier.
    if (c.kind == ColumnKind::kText && !is_id_like(table, c) && c.distinct > 1 && c.distinct <= 50) {
      roles.dimension = &c;
      break;
    }
  }
  roles.date = first_date_column(table);
  return roles;
}

// Writes questions in wording that read_question() understands, from the roles each table has. The
// source's name is part of each question, so it finds its table again when there are several.
std::vector<std::string> suggested_questions(const std::vector<TypedTable>& tables) {
  std::vector<std::string> out;
  for (const TypedTable& table : tables) {
    TableRoles roles = main_roles(table);
    const Column* measure = roles.measure;
    const Column* dimension = roles.dimension;
    const Column* date = roles.date;
    std::string in = " in " + table.source.name;
    if (measure && dimension) out.push_back("What is the total " + measure->name + " by " + dimension->name + in + "?");
    if (measure && date) out.push_back("Show the monthly trend of " + measure->name + in + ".");
    if (dimension && measure)
      out.push_back("What are the top 5 " + dimension->name + " values by " + measure->name + in + "?");
    // Uses the first value the column lists, so the question names something that is really in the
    // data.
    if (dimension && !dimension->values.empty()) {
      out.push_back("How many rows" + in + " have " + dimension->name + " " + dimension->values.front().first + "?");
    }
    // For a first table without usable roles. Once a question exists, a later table without roles
    // adds none.
    if (out.empty()) out.push_back("How many rows are there" + in + "?");
    if (out.size() >= 3) break;
  }
  // One table with all three roles can give four questions, so the list is cut to its first three.
  if (out.size() > 3) out.resize(3);
  return out;
}

}  // namespace velmora::data
