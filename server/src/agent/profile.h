// Field-by-field profile of tabular records (stored rows of a source, or the rows of an
// attached CSV file): how often each field is filled, number ranges and totals, common values.
// Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/workspace.h"

namespace velmora::agent {

struct FieldProfile {
  std::string name;
  int64_t filled = 0;   // records with a non-empty value
  int64_t numeric = 0;  // of those, values that read as numbers
  double sum = 0;
  double min = 0;
  double max = 0;
  std::map<std::string, int64_t> values;  // text values and how often they occur (capped)
  bool values_capped = false;

  bool is_numeric() const { return filled > 0 && numeric == filled; }
  // Most common values, most frequent first, ties by value.
  std::vector<std::pair<std::string, int64_t>> top_values(std::size_t count) const;
};

struct TableProfile {
  int64_t rows = 0;                  // rows profiled
  int64_t total_rows = 0;            // rows the original file had, when it said; else `rows`
  bool truncated = false;            // an import kept only part of the file
  std::vector<FieldProfile> fields;  // header order when known, else first-seen order
};

// Profiles rows one at a time, so a large file is profiled without holding its rows: memory is
// bounded by the distinct values kept per field. Rows are objects from field name to value;
// members whose names start with "_" are bookkeeping and are skipped. `headers` fixes the field
// order when given; other fields follow in the order they are first seen.
class ProfileBuilder {
 public:
  explicit ProfileBuilder(const std::vector<std::string>& headers = {});
  void add(const std::map<std::string, std::string>& row);
  TableProfile finish() &&;

 private:
  void know(const std::string& name);
  TableProfile profile_;
  std::map<std::string, std::size_t> known_;
};

// All rows at once, as ProfileBuilder reads them.
TableProfile profile_rows(const std::vector<std::map<std::string, std::string>>& rows,
                          const std::vector<std::string>& headers = {});

// Profiles stored records, telling the rows from the summary record a truncated import adds.
TableProfile profile_records(const std::vector<StoredRecord>& records);

// A small CSV reader for attached files: comma, semicolon or tab separated (whichever the header
// line uses most), double-quoted fields with doubled quotes, CR LF or LF line ends. The first line
// is the header. Nothing when the text has no header line.
struct CsvTable {
  std::vector<std::string> headers;
  std::vector<std::map<std::string, std::string>> rows;
};
std::optional<CsvTable> read_csv(std::string_view text);
// The same reading, line by line: each non-blank line's fields, the header line first. False when
// the text has no line at all.
bool each_csv_line(std::string_view text, const std::function<void(std::vector<std::string>& fields)>& line);
// The profile of a CSV text read that way, without holding its rows; `headers` receives the header
// line. Nothing when the text has no header line.
std::optional<TableProfile> profile_csv(std::string_view text, std::vector<std::string>& headers);

}  // namespace velmora::agent
