// Field-by-field profile of tabular records (stored rows of a source, or the rows of an
// attached CSV file): how often each field is filled, number ranges and totals, common values.
// Pure functions.
#pragma once

#include <cstdint>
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

// Rows are objects from field name to value; members whose names start with "_" are
// bookkeeping and are skipped. `headers` fixes the field order when given.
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

}  // namespace velmora::agent
