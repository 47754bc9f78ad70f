// Word lists of the question reader: synonyms of common business column names, and the small
// words that never name a column or a value. Kept apart so the reader reads as rules.
#pragma once

#include <string>
#include <vector>

namespace velmora::data {

// Groups of words that name the same thing in business data ("revenue" and "sales").
const std::vector<std::vector<std::string>>& synonym_groups();
// A column-name word written out: "qty" → {"quantity"}, "realgdp" → {"real", "gdp"}; else itself.
std::vector<std::string> expanded_abbreviation(const std::string& word);
// True when `a` and `b` (singular, lower case) are one word or synonyms.
bool same_meaning(const std::string& a, const std::string& b);
// Words that never name a column or value on their own ("the", "of", "what", "total" …).
bool is_filler(const std::string& word);
// Column-name words too generic to match a column on their own ("id", "name", "date" …).
bool is_generic(const std::string& word);
// Words that name the money of a table: a measure picked when the question names none.
bool is_money_word(const std::string& word);

}  // namespace velmora::data
