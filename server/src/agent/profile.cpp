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

std::string cell_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

void add_value(FieldProfile& field, const std::string& raw) {
  std::string value = trim(raw);
  if (value.empty()) return;
  ++field.filled;
  if (auto number = parse_number(value)) {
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
    field.values.emplace(value, 1);
  } else {
    field.values_capped = true;
  }
}

bool is_summary_record(const StoredRecord& record) {
  if (record.record_key.find("_summary_") != std::string::npos) return true;
  const auto& data = record.data;
  return data.is_object() && data.contains("truncated") && data.contains("headers");
}

}  // namespace

std::vector<std::pair<std::string, int64_t>> FieldProfile::top_values(std::size_t count) const {
  std::vector<std::pair<std::string, int64_t>> sorted(values.begin(), values.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (sorted.size() > count) sorted.resize(count);
  return sorted;
}

TableProfile profile_rows(const std::vector<std::map<std::string, std::string>>& rows,
                          const std::vector<std::string>& headers) {
  TableProfile profile;
  std::vector<std::string> order;
  std::set<std::string> known;
  for (const std::string& header : headers) {
    if (!header.empty() && header[0] != '_' && known.insert(header).second) order.push_back(header);
  }
  for (const auto& row : rows) {
    for (const auto& [name, value] : row) {
      if (!name.empty() && name[0] != '_' && known.insert(name).second) order.push_back(name);
    }
  }
  profile.fields.reserve(order.size());
  for (const std::string& name : order) {
    FieldProfile field;
    field.name = name;
    profile.fields.push_back(std::move(field));
  }
  for (const auto& row : rows) {
    for (FieldProfile& field : profile.fields) {
      auto it = row.find(field.name);
      if (it != row.end()) add_value(field, it->second);
    }
  }
  profile.rows = static_cast<int64_t>(rows.size());
  profile.total_rows = profile.rows;
  return profile;
}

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

std::optional<CsvTable> read_csv(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t header_end = text.find('\n');
  std::string_view header_line = text.substr(0, header_end);
  std::array<char, 3> separators{',', ';', '\t'};
  char separator = ',';
  std::size_t best = 0;
  for (char candidate : separators) {
    auto count = static_cast<std::size_t>(std::count(header_line.begin(), header_line.end(), candidate));
    if (count > best) {
      best = count;
      separator = candidate;
    }
  }

  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  bool any = false;
  auto end_line = [&] {
    fields.push_back(std::move(field));
    field.clear();
    bool blank = fields.size() == 1 && trim(fields[0]).empty();
    if (!blank) lines.push_back(std::move(fields));
    fields.clear();
    any = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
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
  if (any || !field.empty() || !fields.empty()) end_line();
  if (lines.empty()) return std::nullopt;

  CsvTable table;
  for (std::string& header : lines[0]) table.headers.push_back(trim(header));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < table.headers.size(); ++c) {
      row[table.headers[c]] = c < lines[i].size() ? lines[i][c] : "";
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace velmora::agent
