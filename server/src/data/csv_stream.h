// A CSV reader that takes a file in pieces as they arrive and hands on each finished row, so a
// file of any length is read in memory bounded by its longest row. It reads as the page does:
// a leading byte-order mark dropped, the delimiter chosen from the first non-blank line
// (comma, tab, semicolon, vertical bar; ties to the earlier), a double quote anywhere toggling
// quoting, "" inside quotes for one quote, carriage returns outside quotes dropped, blank rows
// skipped. A NUL byte, or a row longer than the row limit, ends the read with a clear error.
// One reader per file; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::data {

class CsvStream {
 public:
  // Called for every row that holds something besides blanks, in file order. Returning false
  // stops the read (feed() then answers false with error() empty).
  using RowSink = std::function<bool(std::vector<std::string>& cells)>;

  static constexpr std::size_t kDefaultRowLimit = 4u * 1024 * 1024;

  explicit CsvStream(RowSink sink, std::size_t row_limit = kDefaultRowLimit);

  // The next piece of the file. False once the read has failed or was stopped.
  bool feed(std::string_view bytes);
  // The end of the file: the last row, if it did not end with a line feed.
  bool finish();

  const std::string& error() const { return error_; }
  char delimiter() const { return delimiter_; }
  int64_t line() const { return line_; }  // 1-based line the reader is on
  std::size_t buffered() const { return pending_.size() + field_.size() + row_bytes_; }

 private:
  bool fail(const std::string& message);
  bool row_too_long();
  bool parse(std::string_view bytes);
  void end_field();
  bool end_row();

  RowSink sink_;
  std::size_t row_limit_;
  std::string error_;
  bool stopped_ = false;

  // Until the delimiter is known, the start of the file waits here.
  bool bom_checked_ = false;
  char delimiter_ = 0;
  std::string pending_;

  bool in_quotes_ = false;
  bool pending_quote_ = false;  // a piece ended on a quote inside quotes
  std::string field_;
  std::vector<std::string> row_;
  std::size_t row_bytes_ = 0;
  int64_t line_ = 1;
};

// The delimiter of a line as the page chooses it.
char detect_delimiter(std::string_view first_line);

}  // namespace velmora::data
