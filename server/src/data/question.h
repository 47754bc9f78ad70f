// The question reader: the one reader that turns a business question into a QueryPlan over one
// typed table, by matching its words against each table's lexicon (column names split into words
// with abbreviations expanded, a small thesaurus, adjectives for values, every text value; case,
// plurals and simple verb forms ignored). It reads aggregates (total, average, count, distinct
// count, minimum, maximum), superlatives, a grouping dimension, top and bottom N, filters on
// values and numeric conditions, date ranges, trends by period, a period against the one before,
// shares of the total and follow-ups on the previous plan. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/typed_tables.h"
#include "data/values.h"

namespace velmora::data {

enum class Aggregate { kSum, kAverage, kCount, kCountDistinct, kMin, kMax };
enum class Grain { kNone, kDay, kWeek, kMonth, kQuarter, kYear };

const char* aggregate_name(Aggregate aggregate);  // "sum", "average", …
const char* grain_name(Grain grain);              // "", "day", "week", …

struct DateRange {
  Day from;           // inclusive
  Day to;             // inclusive
  std::string label;  // "March 2024", "Q1 2024", "1 Jan 2024 – 31 Mar 2024"
  bool operator==(const DateRange& other) const { return from == other.from && to == other.to; }
};

// A condition on one column: a text column equal to any of `values`, or a number column compared
// with `number` ("more than 60 minutes": kGreater 60; "between 10 and 20": kBetween 10, 20).
enum class Compare { kEqual, kGreater, kAtLeast, kLess, kAtMost, kBetween };

const char* compare_name(Compare compare);  // "=", ">", ">=", "<", "<=", "between"

struct Filter {
  std::string column;               // sql name
  std::vector<std::string> values;  // kEqual: values as stored; any of them
  Compare compare = Compare::kEqual;
  double number = 0;
  double upper = 0;  // kBetween
};

struct QueryPlan {
  Aggregate aggregate = Aggregate::kCount;
  std::string measure;         // sql column; empty counts rows
  std::string dimension;       // sql column to group by; empty for one figure
  Grain grain = Grain::kNone;  // a trend over the date column
  std::string date_column;     // the date the range and the trend use
  std::optional<DateRange> range;
  std::optional<DateRange> previous;  // compare the range with this one
  std::vector<Filter> filters;
  int limit = 0;           // top or bottom N of the groups
  bool ascending = false;  // bottom N, lowest first
  bool share = false;      // share of the total
  // "average monthly revenue": the average over the periods of this grain of each period's
  // figure (`aggregate` then says how a period's figure is made: its sum, count or average).
  Grain per = Grain::kNone;

  nlohmann::json to_json() const;
  static std::optional<QueryPlan> from_json(const nlohmann::json& value);
};

struct Reading {
  bool understood = false;
  std::size_t table = 0;  // index into the tables given
  QueryPlan plan;
  // Said with the answer: how a relative date was read when the data is historical.
  std::vector<std::string> notes;
  bool follow_up = false;     // built on the previous question's reading
  bool side_by_side = false;  // "compare A and B": the groups of the named values, with their difference
  bool specific = false;      // it names a table, column, value or date, or follows up: not a question about all data
  // "How many orders …" where nothing in any table is called an order: the word, else "".
  std::string unmatched_subject;
  // "total profit" where no column holds profit: the word, else "".
  std::string unknown_measure;
  // "Tesla's share price" where no text column holds Tesla: the name as written, the column it
  // would most likely be in, and the closest real values.
  std::string unknown_value;
  std::string unknown_value_column;  // sql name; may be empty
  std::vector<std::string> suggestions;
  // Two tables match the question equally well: their indexes, to ask which one is meant.
  std::vector<std::size_t> candidates;
  // Other readings that fit as well as `plan` (another measure or grouping the words name just
  // as well, the figure per group or overall): `plan` is answered and these are offered.
  std::vector<QueryPlan> alternatives;
};

// What the previous answer of the conversation computed, for follow-ups.
struct PreviousReading {
  std::string source_key;
  QueryPlan plan;
  // The readings the previous answer offered as choices, by the text of each choice: a question
  // that is one of these texts asks for that plan.
  std::vector<std::pair<std::string, QueryPlan>> choices = {};
};

// `today` anchors relative dates; when a table's newest date lies more than 45 days before it,
// they are read relative to the day after that newest date instead, and a note says so.
Reading read_question(const std::string& question, const std::vector<TypedTable>& tables, const Day& today,
                      const std::optional<PreviousReading>& previous = std::nullopt);

// The columns a table is usually asked about: its money-like measure (else its first number that
// is no identifier), a category worth grouping by (2 to 50 values), and its main date. Any may be null.
struct TableRoles {
  const Column* measure = nullptr;
  const Column* dimension = nullptr;
  const Column* date = nullptr;
};
TableRoles main_roles(const TypedTable& table);

// Two or three questions this reader answers, built from the table's real columns and values.
std::vector<std::string> suggested_questions(const std::vector<TypedTable>& tables);

// Lower-case tokens: letters and digits; "2024-03-01", "3/1/2024" and "1.5" stay one token.
std::vector<std::string> question_tokens(const std::string& text);
// "orders" → "order", "categories" → "category", "boxes" → "box"; short words stay.
std::string singular(const std::string& word);

// Dates the reader understands on their own (used for "between … and …" and tests).
std::optional<DateRange> read_date_range(const std::string& text, const Day& anchor);

}  // namespace velmora::data
