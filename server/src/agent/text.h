// Small text helpers the agent uses to read questions and write answers. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace velmora::agent {

// Lower case, the last extension dropped, runs of blanks, underscores and hyphens made one blank.
// "Sales_Report-2024.xlsx" and "Sales Report 2024" both give "sales report 2024".
std::string normalise_source_name(std::string_view name);

// Lower-case words of a question (letters, digits and apostrophes), for intent matching.
std::vector<std::string> words_of(std::string_view text);

// True when `phrase` (already lower case, words separated by single blanks) occurs in `words`
// as whole consecutive words.
bool has_phrase(const std::vector<std::string>& words, std::string_view phrase);

// The number a cell holds, reading "1,234.50", "$12", "-3", "45%"; nothing for other text.
std::optional<double> parse_number(std::string_view cell);

// 1234567.891 → "1,234,567.89"; integers without decimals.
std::string format_number(double value);
std::string format_count(int64_t value);

// "1 record" / "3 records".
std::string plural(int64_t count, std::string_view one, std::string_view many);

// Number of code points of UTF-8 text (bytes that do not start a sequence are not counted).
std::size_t utf8_length(std::string_view text);

// Deterministic token estimate: a quarter of the code points, rounded up.
int64_t estimate_tokens(std::string_view text);

// Splits an answer into the pieces streamed to the client: whole words, a few at a time,
// white space kept, so that joining the pieces gives the text back exactly.
std::vector<std::string> answer_pieces(std::string_view text, std::size_t words_per_piece = 4);

// Escapes the characters that would break a Markdown table cell.
std::string table_cell(std::string_view text);

}  // namespace velmora::agent
