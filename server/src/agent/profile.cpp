/*
 * Builds column statistics for tabular data that arrives either as stored records or as CSV text.
 * Both routes feed rows of name and text to ProfileBuilder, which adds columns as they appear and
 * updates their counts, ranges and frequent values. The CSV side is layered: each_csv_line splits
 * the text, each_csv_row puts the header's names on the fields, and read_csv or profile_csv keeps
 * or profiles the rows. profile_csv does not hold the rows in memory, whereas profile_records
 * gathers them first.
 */
#include "agent/profile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "agent/text.h"

namespace velmora::agent {

namespace {

// Enough distinct values to name the common ones without holding a whole column.
constexpr std::size_t kMaxDistinctValues = 2000;

// Strings are returned as they are, because dump would wrap them in quotes. Null becomes empty and
// so counts as not filled; 12 and true become "12" and "true".
std::string cell_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// Blank values are skipped, so filled can be lower than the number of rows. A number updates the
// range and the sum and is also counted among the distinct values.
void add_value(FieldProfile& field, const std::string& raw) {
  std::string value = trim(raw);
  if (value.empty()) return;
  ++field.filled;
  if (auto number = parse_number(value)) {
    // The first number sets both ends of the range; starting from zero would give a false minimum
    // for a column of positive numbers.
    if (field.numeric == 0) {
      field.min = *number;
      field.max = *number;
    } else {
      field.min = std::min(field.min, *number);
      field.max = std::max(field.max, *number);
    }
    field.sum += *number;
    ++field.numeric;
  }
  auto it = field.values.find(value);
  if (it != field.values.end()) {
    ++it->second;
  } else if (field.values.size() < kMaxDistinctValues) {
    // Once the limit is reached, values already known are still counted and only new ones are
    // dropped. values_capped records that the list is incomplete.
    field.values.emplace(value, 1);
  } else {
    field.values_capped = true;
  }
}

// A summary describes the upload instead of being a row of it. It is recognised by its key or,
// failing that, by having both "truncated" and "headers" in its data.
bool is_summary_record(const StoredRecord& record) {
  if (record.record_key.find("_summary_") != std::string::npos) return true;
  const auto& data = record.data;
  return data.is_object() && data.contains("truncated") && data.contains("headers");
}

}  // namespace

std::vector<std::pair<std::string, int64_t>> FieldProfile::top_values(std::size_t count) const {
  std::vector<std::pair<std::string, int64_t>> sorted(values.begin(), values.end());
  // The stable sort leaves values with equal counts in the order the container gave them.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

ProfileBuilder::ProfileBuilder(const std::vector<std::string>& headers) {
  for (const std::string& header : headers) know(header);
}

// Names that are empty, start with an underscore or are already known are ignored, so bookkeeping
// entries such as "_totalRows" never become columns. The position is noted before the push, while
// size() is still the new field's index; an index stays valid when the vector grows.
void ProfileBuilder::know(const std::string& name) {
  if (name.empty() || name[0] == '_' || known_.count(name)) return;
  known_.emplace(name, profile_.fields.size());
  FieldProfile field;
  field.name = name;
  profile_.fields.push_back(std::move(field));
}

// A column absent from this row is left untouched, while the row still counts. Names that know
// refused are not found in the lookup and are skipped.
void ProfileBuilder::add(const std::map<std::string, std::string>& row) {
  for (const auto& [name, value] : row) {
    know(name);
    auto it = known_.find(name);
    if (it != known_.end()) add_value(profile_.fields[it->second], value);
  }
  ++profile_.rows;
}

TableProfile ProfileBuilder::finish() && {
  profile_.total_rows = profile_.rows;
  return std::move(profile_);
}

TableProfile profile_rows(const std::vector<std::map<std::string, std::string>>& rows,
                          const std::vector<std::string>& headers) {
  ProfileBuilder builder(headers);
  for (const auto& row : rows) builder.add(row);
  return std::move(builder).finish();
}

// Rows are gathered before profiling because a summary, which may come after them, supplies the
// headers that set the column order. With 500 stored rows and a summary stating 1200, total_rows
// becomes 1200 and truncated is true even if no record says so.
TableProfile profile_records(const std::vector<StoredRecord>& records) {
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> headers;
  int64_t total_rows = 0;
  bool truncated = false;
  for (const StoredRecord& record : records) {
    const auto& data = record.data;
    if (is_summary_record(record)) {
      if (auto it = data.find("truncated"); it != data.end() && it->is_boolean()) {
        truncated = truncated || it->get<bool>();
      }
      if (auto it = data.find("totalRows"); it != data.end() && it->is_number()) {
        total_rows = std::max(total_rows, it->get<int64_t>());
      }
      if (auto it = data.find("headers"); it != data.end() && it->is_array()) {
        // Headers are replaced, not appended, so with several summaries the last one that has
        // headers applies.
        headers.clear();
        for (const auto& header : *it) headers.push_back(cell_text(header));
      }
      continue;
    }
    if (!data.is_object()) continue;
    std::map<std::string, std::string> row;
    for (const auto& [name, value] : data.items()) {
      if (name == "_totalRows" && value.is_number()) total_rows = std::max(total_rows, value.get<int64_t>());
      row.emplace(name, cell_text(value));
    }
    rows.push_back(std::move(row));
  }
  TableProfile profile = profile_rows(rows, headers);
  profile.total_rows = std::max(profile.rows, total_rows);
  profile.truncated = truncated || profile.total_rows > profile.rows;
  return profile;
}

// Passes each non-blank line to the callback and returns whether there was one. The callback may
// move the fields out, as the vector is cleared afterwards.
bool each_csv_line(std::string_view text, const std::function<void(std::vector<std::string>& fields)>& line) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t header_end = text.find('\n');
  std::string_view header_line = text.substr(0, header_end);
  std::array<char, 3> separators{',', ';', '\t'};
  char separator = ',';
  std::size_t best = 0;
  for (char candidate : separators) {
    auto count = static_cast<std::size_t>(std::count(header_line.begin(), header_line.end(), candidate));
    // The strict comparison keeps the earlier candidate on a tie, and a comma when none occurs.
    // The header "a;b,c;d" has two semicolons and one comma, so the semicolon is chosen.
    if (count > best) {
      best = count;
      separator = candidate;
    }
  }

  bool any_line = false;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  bool any = false;
  auto end_line = [&] {
    fields.push_back(std::move(field));
    field.clear();
    // Only a line with a single empty field is blank; a line made up of separators still counts as
    // a row of empty values.
    bool blank = fields.size() == 1 && trim(fields[0]).empty();
    if (!blank) {
      any_line = true;
      line(fields);
    }
    fields.clear();
    any = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Tested first, so separators and line breaks inside quotes remain part of the value. A
    // doubled quote stands for one quote character.
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
      continue;
    }
    any = true;
    // A quote opens a quoted field only at its start; later in an unquoted field, as in 5" pipe,
    // it is ordinary text.
    if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == separator) {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      end_line();
    } else if (c != '\r') {
      field.push_back(c);
    }
  }
  // Delivers a last line that has no line break. After a final line break all three conditions are
  // false, so no extra line appears.
  if (any || !field.empty() || !fields.empty()) end_line();
  return any_line;
}

namespace {

// Reads the CSV text's lines as objects under the header line's names; `row` gets each.
bool each_csv_row(std::string_view text, std::vector<std::string>& headers,
                  const std::function<void(std::map<std::string, std::string>& row)>& row) {
  bool header_read = false;
  std::map<std::string, std::string> object;
  bool any = each_csv_line(text, [&](std::vector<std::string>& fields) {
    if (!header_read) {
      header_read = true;
      for (std::string& header : fields) headers.push_back(trim(header));
      return;
    }
    object.clear();
    // Short lines are padded with empty strings so that every object has all the headers; fields
    // beyond the last header are ignored.
    for (std::size_t c = 0; c < headers.size(); ++c) object[headers[c]] = c < fields.size() ? std::move(fields[c]) : "";
    row(object);
  });
  return any;
}

}  // namespace

// Nothing is returned only for text without a non-blank line; a header alone gives a table with no
// rows.
std::optional<CsvTable> read_csv(std::string_view text) {
  CsvTable table;
  if (!each_csv_row(text, table.headers,
                    [&](std::map<std::string, std::string>& row) { table.rows.push_back(std::move(row)); }))
    return std::nullopt;
  return table;
}

std::optional<TableProfile> profile_csv(std::string_view text, std::vector<std::string>& headers) {
  std::optional<ProfileBuilder> builder;
  if (!each_csv_row(text, headers, [&](std::map<std::string, std::string>& row) {
        // The builder is created at the first row because headers is filled only once the header
        // line has been read. Text with a header and no rows gets its builder after the loop, so
        // its columns are still listed.
        if (!builder) builder.emplace(headers);
        builder->add(row);
      }))
    return std::nullopt;
  if (!builder) builder.emplace(headers);
  return std::move(*builder).finish();
}

}  // namespace velmora::agent
