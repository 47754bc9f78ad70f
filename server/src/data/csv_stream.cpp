/*
 * Parses CSV text that arrives in pieces and hands each row that is not blank to a sink. Bytes
 * gather in pending_ until the first line with content is complete and settles the delimiter;
 * later pieces go straight to parse. The open field, open row and quote state are kept between
 * calls, so a piece may end anywhere. Call finish after the last feed, since it delivers a final
 * row that no line feed closed. An error or a sink returning false stops the stream, and further
 * calls return false.
 */
#include "data/csv_stream.h"

#include <utility>

namespace velmora::data {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// The first line holding anything besides white space, once a line feed (or the end) closes it.
// False while no such line is complete and `at_end` is false.
bool first_content_line(std::string_view text, bool at_end, std::string_view& line) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The line may go on in the next piece, and judging it now could pick the wrong delimiter.
      if (!at_end) return false;
      end = text.size();
    }
    std::string_view candidate = text.substr(start, end - start);
    if (!blank(candidate)) {
      line = candidate;
      return true;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  line = {};
  return at_end;
}

std::string nul_message(int64_t line) {
  return "The file holds a NUL byte on line " + std::to_string(line) + ": it is not a CSV text file.";
}

}  // namespace

// The most frequent candidate wins: "a;b;c,d" has two semicolons and one comma, so the semicolon
// is chosen. A tie goes to the one listed first, and a line with none gives a comma.
char detect_delimiter(std::string_view first_line) {
  const char candidates[] = {',', '\t', ';', '|'};
  char chosen = ',';
  std::size_t best = 0;
  for (char candidate : candidates) {
    std::size_t count = 0;
    for (char c : first_line) count += c == candidate ? 1 : 0;
    if (count > best) {
      best = count;
      chosen = candidate;
    }
  }
  return chosen;
}

CsvStream::CsvStream(RowSink sink, std::size_t row_limit) : sink_(std::move(sink)), row_limit_(row_limit) {}

bool CsvStream::fail(const std::string& message) {
  // The first message is kept. Returning false lets callers end with the call itself.
  if (error_.empty()) error_ = message;
  stopped_ = true;
  return false;
}

// line_ also advances inside quotes, so the message names the line where the limit was passed, not
// where the row began.
bool CsvStream::row_too_long() {
  return fail("Line " + std::to_string(line_) + " holds a row longer than " +
              std::to_string(row_limit_ / (1024 * 1024)) + " MB: is a quote left open?");
}

bool CsvStream::feed(std::string_view bytes) {
  if (stopped_) return false;
  if (delimiter_ != 0) return parse(bytes);
  pending_.append(bytes);
  if (!bom_checked_) {
    // The mark may be split between pieces, so as long as the bytes so far could be its beginning,
    // nothing is decided.
    if (pending_.size() < kBom.size() && kBom.substr(0, pending_.size()) == pending_) return true;
    if (pending_.compare(0, kBom.size(), kBom) == 0) pending_.erase(0, kBom.size());
    bom_checked_ = true;
  }
  std::string_view line;
  if (!first_content_line(pending_, false, line)) {
    // No row exists yet, so the limit is applied here to the gathered bytes; otherwise a file
    // without line feeds would grow pending_ without end.
    if (pending_.size() > row_limit_) return row_too_long();
    return true;
  }
  delimiter_ = detect_delimiter(line);
  // Everything gathered is parsed from its start, leading blank lines included, which keeps the
  // line count right; end_row drops those rows.
  std::string start = std::move(pending_);
  pending_.clear();
  return parse(start);
}

bool CsvStream::finish() {
  if (stopped_) return false;
  if (delimiter_ == 0) {
    if (pending_.compare(0, kBom.size(), kBom) == 0) pending_.erase(0, kBom.size());
    std::string_view line;
    first_content_line(pending_, true, line);
    delimiter_ = detect_delimiter(line);
    std::string start = std::move(pending_);
    pending_.clear();
    if (!parse(start)) return false;
  }
  pending_quote_ = false;
  // Text ending in a line feed leaves both empty, so no extra row is made.
  if (!field_.empty() || !row_.empty()) {
    end_field();
    if (!end_row()) return false;
  }
  return true;
}

void CsvStream::end_field() {
  // Counted before the move empties the field; the row limit is tested against this sum plus the
  // open field.
  row_bytes_ += field_.size();
  row_.push_back(std::move(field_));
  field_.clear();
}

bool CsvStream::end_row() {
  bool keep = false;
  // A row of only white space cells, such as " , ,", never reaches the sink, but its line is still
  // counted.
  for (const std::string& cell : row_) keep = keep || !blank(cell);
  bool go_on = true;
  if (keep) go_on = sink_(row_);
  row_.clear();
  row_bytes_ = 0;
  // A sink that declines more rows ends the stream without setting error_.
  if (!go_on) stopped_ = true;
  return go_on;
}

bool CsvStream::parse(std::string_view bytes) {
  const char delimiter = delimiter_;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Tested between runs, so a row can pass the limit by at most the run just copied. The test
    // after the loop covers the last run.
    if (field_.size() + row_bytes_ > row_limit_) return row_too_long();
    if (in_quotes_) {
      // Quoted text is copied up to the next quote at once.
      std::size_t stop = i;
      while (stop < n && bytes[stop] != '"' && bytes[stop] != '\0') {
        // Line feeds in quoted text belong to the field and do not reach the row branch below, so
        // they are counted here.
        if (bytes[stop] == '\n') ++line_;
        ++stop;
      }
      field_.append(bytes.substr(i, stop - i));
      i = stop;
      if (i == n) break;
      if (bytes[i] == '\0') return fail(nul_message(line_));
      if (i + 1 == n) {
        // A quote ends this piece: whether it is doubled shows in the next one.
        in_quotes_ = false;
        pending_quote_ = true;
        ++i;
        break;
      }
      if (bytes[i + 1] == '"') {
        field_.push_back('"');
        i += 2;
      } else {
        in_quotes_ = false;
        ++i;
      }
      continue;
    }
    char c = bytes[i];
    // The previous piece ended on a quote. If this one starts with another, the pieces "a" and "b"
    // with their quotes join into one field, a"b; otherwise that quote closed the text and c is
    // handled as usual.
    if (pending_quote_) {
      pending_quote_ = false;
      if (c == '"') {  // the second half of a doubled quote
        field_.push_back('"');
        in_quotes_ = true;
        ++i;
        continue;
      }
    }
    if (c == '"') {
      // A quote opens quoted text in the middle of a field too: ab"c,d" gives the single field
      // abc,d.
      in_quotes_ = true;
    } else if (c == delimiter) {
      end_field();
    } else if (c == '\n') {
      end_field();
      if (!end_row()) return false;
      ++line_;
    } else if (c == '\r') {
      // dropped wherever it stands outside quotes
    } else if (c == '\0') {
      return fail(nul_message(line_));
    } else {
      std::size_t stop = i + 1;
      while (stop < n) {
        char d = bytes[stop];
        if (d == '"' || d == delimiter || d == '\n' || d == '\r' || d == '\0') break;
        ++stop;
      }
      field_.append(bytes.substr(i, stop - i));
      // The character that ended the run has not been handled, so the step at the loop's end is
      // skipped.
      i = stop;
      continue;
    }
    ++i;
  }
  if (field_.size() + row_bytes_ > row_limit_) return row_too_long();
  return true;
}

}  // namespace velmora::data
