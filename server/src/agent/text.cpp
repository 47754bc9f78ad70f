/*
 * Text helpers for matching names and phrases, formatting figures, and measuring or splitting
 * text. Matching rests on words_of, which cuts text into lower-case words, so has_phrase compares
 * whole words. Figures share format_count for their thousands separators. The functions keep no
 * state.
 */
#include "agent/text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "data/values.h"

namespace velmora::agent {

namespace {

// Bytes from 0x80 up belong to multi-byte UTF-8 characters; counting them as word characters keeps
// accented words in one piece.
bool is_word_char(unsigned char c) { return std::isalnum(c) || c == '\'' || c >= 0x80; }

}  // namespace

std::string normalise_source_name(std::string_view name) {
  std::string base = trim(name);
  std::size_t dot = base.rfind('.');
  // Only a real extension: letters or digits after the dot, and something before it.
  if (dot != std::string::npos && dot > 0 && dot + 1 < base.size() && base.size() - dot <= 6) {
    bool extension = true;
    for (std::size_t i = dot + 1; i < base.size(); ++i) {
      if (!std::isalnum(static_cast<unsigned char>(base[i]))) extension = false;
    }
    if (extension) base.resize(dot);
  }
  std::string out;
  bool gap = false;
  for (char raw : base) {
    auto c = static_cast<unsigned char>(raw);
    if (std::isspace(c) || c == '_' || c == '-') {
      gap = true;
      continue;
    }
    // A run of separators becomes one space, written only when another character follows, so none
    // is left at either end: "Sales_-_2024.csv" gives "sales 2024".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (char raw : text) {
    auto c = static_cast<unsigned char>(raw);
    if (is_word_char(c)) {
      current.push_back(static_cast<char>(std::tolower(c)));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Looks for the phrase's words in a row, so "art" is not found in "cart". A phrase without words
// matches nothing.
bool has_phrase(const std::vector<std::string>& words, std::string_view phrase) {
  std::vector<std::string> parts = words_of(phrase);
  if (parts.empty() || parts.size() > words.size()) return false;
  for (std::size_t start = 0; start + parts.size() <= words.size(); ++start) {
    bool match = true;
    for (std::size_t i = 0; i < parts.size() && match; ++i) match = words[start + i] == parts[i];
    if (match) return true;
  }
  return false;
}

std::optional<double> parse_number(std::string_view cell) { return data::parse_number_value(cell); }

// Builds the text backwards from the last digit, so groups of three count from the right, and
// reverses it at the end: 1234567 gives 1,234,567.
std::string format_count(int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  std::string out;
  int group = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (group == 3) {
      out.push_back(',');
      group = 0;
    }
    out.push_back(*it);
    ++group;
  }
  if (value < 0) out.push_back('-');
  return std::string(out.rbegin(), out.rend());
}

std::string format_number(double value) {
  // Rounding to cents before splitting lets a carry reach the whole part: 1.999 becomes 2 and
  // prints without decimals.
  double rounded = std::round(value * 100.0) / 100.0;
  if (std::fabs(rounded - std::round(rounded)) < 1e-9 && std::fabs(rounded) < 9e15) {
    return format_count(static_cast<int64_t>(std::llround(rounded)));
  }
  auto whole = static_cast<int64_t>(std::trunc(rounded));
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%02d",
                static_cast<int>(std::llround(std::fabs(rounded - static_cast<double>(whole)) * 100.0)));
  // The whole part of -0.5 is 0 and has lost its sign, so the minus is put back here.
  std::string sign = (rounded < 0 && whole == 0) ? "-" : "";
  std::string text = sign + format_count(whole) + "." + fraction;
  // Whole values returned earlier, so the fraction is not "00" and one trailing zero at most is
  // dropped: 2.50 gives 2.5.
  if (text.back() == '0') text.pop_back();
  return text;
}

std::string plural(int64_t count, std::string_view one, std::string_view many) {
  return format_count(count) + " " + std::string(count == 1 ? one : many);
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts code points.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// One token per four characters, rounded up: 9 characters give (9 + 3) / 4 = 3, and empty text
// gives 0.
int64_t estimate_tokens(std::string_view text) { return static_cast<int64_t>((utf8_length(text) + 3) / 4); }

std::vector<std::string> answer_pieces(std::string_view text, std::size_t words_per_piece) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space && !in_word) {
      // Cuts just before the word that would exceed the limit, so spaces stay with the piece
      // before them and the pieces join back into the exact text. "a b c" at two words gives "a b
      // " and "c".
      if (words == words_per_piece) {
        pieces.push_back(std::move(current));
        current.clear();
        words = 0;
      }
      ++words;
    }
    in_word = !space;
    current.push_back(c);
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string table_cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') {
      // A bare pipe would end the Markdown cell, and a line break would end the row.
      out += "\\|";
    } else if (c == '\n' || c == '\r') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace velmora::agent
