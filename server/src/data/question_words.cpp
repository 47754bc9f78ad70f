/*
 * Fixed English word tables and the lookups over them, used to compare the words of a question
 * with the words of column names. A short form is first spelled out by expanded_abbreviation, and
 * the resulting words can then be compared through same_meaning or tested with the three set
 * lookups. For example "amt" becomes "amount", which shares a group with "revenue" and counts as a
 * money word, while "amt" itself does neither. Matching is exact, so callers pass lower-case
 * words, mostly in the singular. The tables are built on first use and never change, so the
 * functions can be called from any thread.
 */
#include "data/question_words.h"

#include <algorithm>
#include <set>

namespace velmora::data {

// Groups may overlap: "cost" stands with "expense" and again with "price". Membership therefore
// doesn't carry over from one group to the next, and adding a word to a second group links it to
// that group's words only. The reference stays valid for the life of the program.
const std::vector<std::vector<std::string>>& synonym_groups() {
  static const std::vector<std::vector<std::string>> kGroups = {
      {"revenue", "sale", "income", "turnover", "amount", "value", "earning", "gmv", "billing", "gross", "takings"},
      {"quantity", "qty", "unit", "item", "volume", "pieces"},
      {"customer", "client", "buyer", "account", "company"},
      {"region", "area", "territory", "zone", "market"},
      {"product", "sku", "article", "good"},
      {"category", "type", "segment", "group", "class", "kind", "line"},
      {"cost", "expense", "spend", "spending", "expenditure", "outgoing", "budget"},
      {"profit", "margin", "net"},
      {"price", "rate", "fee", "cost", "value", "close", "quote"},
      {"status", "state", "stage"},
      {"priority", "severity", "urgency"},
      {"agent", "assignee", "owner", "rep", "representative", "salesperson", "handler"},
      {"country", "nation"},
      {"city", "town"},
      {"employee", "staff", "worker"},
      {"department", "team", "dept", "division"},
      {"hour", "hrs", "duration", "time"},
      {"temperature", "temp", "hot", "cold", "warm", "heat"},
      {"wind", "windy", "breeze", "gust"},
      {"precipitation", "rainfall", "precip"},
      {"delay", "late", "lateness", "wait"},
      {"max", "high", "maximum", "highest", "upper"},
      {"min", "low", "minimum", "lowest", "lower"},
      {"symbol", "ticker", "stock", "company"},
      {"title", "film", "movie"},
      {"rating", "score", "stars", "imdb"},
      {"salary", "pay", "payroll", "wage", "compensation", "earnings"},
      {"employee", "staff", "worker", "people", "headcount"},
      {"gdp", "output", "economy"},
      {"unemployment", "jobless", "unemployed"},
      {"inflation", "cpi"},
      {"population", "inhabitants", "resident"},
      {"airline", "carrier"},
      {"origin", "departure"},
      {"destination", "dest", "arrival"},
      {"satisfaction", "csat", "rating", "score"},
      {"channel", "medium"},
      {"discount", "rebate", "markdown"},
      {"budget", "plan", "target", "forecast"},
      {"tax", "vat"},
      {"order", "purchase"},
      {"ticket", "case", "issue", "request"},
  };
  return kGroups;
}

// Returns a list because one short form can stand for several words: "realgovt" gives "real",
// "government" and "spending". The result is not expanded again, so a new entry must list full
// words.
std::vector<std::string> expanded_abbreviation(const std::string& word) {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kWords = {
      {"qty", {"quantity"}},
      {"amt", {"amount"}},
      {"pct", {"percent"}},
      {"avg", {"average"}},
      {"unemp", {"unemployment"}},
      {"infl", {"inflation"}},
      {"pop", {"population"}},
      {"realgdp", {"real", "gdp"}},
      {"realcons", {"real", "consumption"}},
      {"realinv", {"real", "investment"}},
      {"realgovt", {"real", "government", "spending"}},
      {"realdpi", {"real", "disposable", "income"}},
      {"temp", {"temperature"}},
      {"precip", {"precipitation"}},
      {"dept", {"department"}},
      {"cust", {"customer"}},
      {"prod", {"product"}},
      {"rev", {"revenue"}},
      {"yr", {"year"}},
      {"qtr", {"quarter"}},
      {"dt", {"date"}},
      {"desc", {"description"}},
      {"num", {"number"}},
      {"dest", {"destination"}},
      {"dep", {"departure"}},
      {"arr", {"arrival"}},
      {"emp", {"employee"}},
      {"sal", {"salary"}},
      {"mgr", {"manager"}},
      {"loc", {"location"}},
      {"cat", {"category"}},
      {"lineitem", {"product"}}};  // an order line names its product
  for (const auto& [short_form, long_form] : kWords) {
    if (word == short_form) return long_form;
  }
  // An unlisted word comes back unchanged as the only element, so the result is never empty and
  // callers need no special case.
  return {word};
}

// Symmetric but not transitive: "revenue" matches "value" and "value" matches "price", yet
// "revenue" doesn't match "price". Abbreviations are not expanded here, so "rev" and "revenue"
// differ, while "qty" matches "quantity" because both are in one group.
bool same_meaning(const std::string& a, const std::string& b) {
  // Needed for words that are in no group, which would otherwise not even match themselves.
  if (a == b) return true;
  for (const auto& group : synonym_groups()) {
    bool has_a = std::find(group.begin(), group.end(), a) != group.end();
    // A group holding only `a` must not end the search. For "cost" and "price", the group with
    // "expense" lacks "price", and a later group holds both.
    if (has_a && std::find(group.begin(), group.end(), b) != group.end()) return true;
  }
  return false;
}

// Also true for words that carry an aggregate, a rank or a period, such as "average", "top" and
// "month", so code that needs those must read them before it drops filler.
bool is_filler(const std::string& word) {
  static const std::set<std::string> kWords = {
      "a",       "an",     "the",       "of",       "in",      "on",        "at",      "for",      "to",
      "from",    "by",     "per",       "and",      "or",      "with",      "what",    "which",    "who",
      "how",     "is",     "are",       "was",      "were",    "be",        "do",      "did",      "doe",
      "does",    "we",     "our",       "my",       "me",      "i",         "you",     "your",     "us",
      "it",      "its",    "this",      "that",     "these",   "those",     "there",   "their",    "show",
      "give",    "tell",   "list",      "much",     "many",    "total",     "sum",     "average",  "avg",
      "mean",    "count",  "number",    "all",      "each",    "every",     "top",     "bottom",   "highest",
      "lowest",  "most",   "least",     "max",      "min",     "maximum",   "minimum", "last",     "this",
      "next",    "year",   "month",     "week",     "day",     "quarter",   "between", "compared", "vs",
      "versus",  "than",   "previous",  "change",   "trend",   "over",      "time",    "share",    "percentage",
      "percent", "have",   "has",       "had",      "get",     "got",       "please",  "can",      "could",
      "would",   "about",  "across",    "where",    "when",    "overall",   "so",      "far",      "same",
      "now",     "only",   "also",      "distinct", "unique",  "different", "biggest", "largest",  "smallest",
      "best",    "worst",  "breakdown", "split",    "grouped", "group",     "make",    "made",     "data",
      "source",  "record", "row",       "entry",    "up",      "down",      "been",    "give",     "let",
      "see",     "value",  "values",    "kind",     "like"};
  return kWords.count(word) != 0;
}

// Independent of is_filler: "name" and "code" are generic but not filler, while "value" is both.
bool is_generic(const std::string& word) {
  static const std::set<std::string> kWords = {"id",   "no",    "nr", "number", "name", "date", "code",  "key",
                                               "type", "total", "of", "the",    "at",   "on",   "value", "time"};
  return kWords.count(word) != 0;
}

// Narrower than the synonym groups: "turnover" means the same as "revenue" to same_meaning but is
// not a money word here. Plurals fail too, so "sales" must be reduced to "sale" first.
bool is_money_word(const std::string& word) {
  static const std::set<std::string> kWords = {"revenue", "sale",   "amount", "total", "value",  "price",
                                               "income",  "profit", "cost",   "spend", "expense"};
  return kWords.count(word) != 0;
}

}  // namespace velmora::data
