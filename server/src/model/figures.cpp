/*
 * Pulls the numbers out of a text and decides which numbers of an answer can be traced to its
 * evidence. numbers_in scans answer and evidence alike, so both are read by the same rules.
 * check_figures sorts the answer's figures into the two lists of a FigureCheck, and figure_note
 * turns those lists into the closing sentences. Figures are compared by value, while duplicates
 * are recognised by their written form.
 */
#include "model/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace velmora::model {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

struct Number {
  std::string written;
  double value = 0;
  int decimals = 0;
  bool percent = false;
};

// Every number of the text with its written form; thousands separators read as such only in
// groups of three ("1,234,567"), so "3,4" is two numbers.
std::vector<Number> numbers_in(const std::string& text) {
  std::vector<Number> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!digit(text[i])) {
      ++i;
      continue;
    }
    bool word_before = i > 0 && (std::isalpha(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
    size_t start = i;
    // A minus counts as a sign unless a digit stands before it: "-4" is negative, while the 20 of
    // "10-20" stays positive.
    bool negative = start > 0 && text[start - 1] == '-' && (start < 2 || !digit(text[start - 2]));
    std::string digits;
    while (i < text.size() && digit(text[i])) digits += text[i++];
    while (i + 3 < text.size() + 0 && text[i] == ',' && digit(text[i + 1]) && digit(text[i + 2]) &&
           digit(text[i + 3]) && (i + 4 >= text.size() || !digit(text[i + 4]))) {
      digits.append(text, i + 1, 3);
      i += 4;
    }
    int decimals = 0;
    // The point needs a digit after it, so a full stop that ends a sentence stays outside the
    // number.
    if (i + 1 < text.size() && text[i] == '.' && digit(text[i + 1])) {
      digits += '.';
      ++i;
      while (i < text.size() && digit(text[i])) {
        digits += text[i++];
        ++decimals;
      }
    }
    bool percent = i < text.size() && text[i] == '%';
    if (!percent && i + 1 < text.size() && text[i] == ' ' && text[i + 1] == '%') percent = true;
    // Tested after the digits are consumed, so "c12" is passed over whole and its "2" is not read
    // as a number of its own.
    if (word_before) continue;  // part of a name such as "Q3" or "c12"
    Number n;
    n.written = text.substr(negative ? start - 1 : start, i - start + (negative ? 1 : 0)) + (percent ? "%" : "");
    n.value = std::strtod(digits.c_str(), nullptr) * (negative ? -1 : 1);
    n.decimals = decimals;
    n.percent = percent;
    out.push_back(std::move(n));
  }
  return out;
}

bool small_count(const Number& n) { return n.decimals == 0 && !n.percent && n.value >= 0 && n.value <= 10; }

bool matches(const Number& figure, double evidence) {
  // Half a unit of the figure's last decimal: "12.3" allows 0.05, "1,235" allows 0.5. Signs are
  // dropped, so "fell by 12" matches -12, and the tiny relative term absorbs floating-point error
  // at the exact half.
  double step = 0.5 * std::pow(10.0, -figure.decimals);
  auto near = [&](double v) { return std::fabs(std::fabs(v) - std::fabs(figure.value)) <= step + 1e-9 * std::fabs(v); };
  if (near(evidence)) return true;
  if (figure.percent && near(evidence * 100)) return true;  // a share written as a percentage
  return false;
}

}  // namespace

std::vector<std::string> figures_in(const std::string& text) {
  std::vector<std::string> out;
  for (const Number& n : numbers_in(text)) {
    if (!small_count(n)) out.push_back(n.written);
  }
  return out;
}

FigureCheck check_figures(const std::string& answer, const std::vector<std::string>& evidence) {
  std::vector<double> known;
  for (const std::string& text : evidence) {
    // Small counts are kept as evidence: a 1 here is what lets "100%" in the answer match.
    for (const Number& n : numbers_in(text)) known.push_back(n.value);
  }
  FigureCheck check;
  std::set<std::string> seen;
  for (const Number& figure : numbers_in(answer)) {
    if (small_count(figure) || !seen.insert(figure.written).second) continue;
    bool found = std::any_of(known.begin(), known.end(), [&](double v) { return matches(figure, v); });
    (found ? check.computed : check.unchecked).push_back(figure.written);
  }
  return check;
}

std::string figure_note(const FigureCheck& check) {
  if (check.computed.empty() && check.unchecked.empty()) return "";
  auto list = [](const std::vector<std::string>& figures) {
    std::string out;
    for (size_t i = 0; i < figures.size(); ++i) {
      // Testing the first index before the last keeps a lone figure free of " and "; three figures
      // read "a, b and c".
      out += (i == 0 ? "" : i + 1 == figures.size() ? " and " : ", ") + figures[i];
    }
    return out;
  };
  std::string note;
  if (!check.computed.empty()) note += "Computed by our queries: " + list(check.computed) + ".";
  if (!check.unchecked.empty()) {
    note += std::string(note.empty() ? "" : " ") + "\xE2\x9A\xA0 Not from any query: **" + list(check.unchecked) +
            "** \xE2\x80\x94 the model wrote " + (check.unchecked.size() == 1 ? "this figure" : "these figures") +
            " itself; check before relying on " + (check.unchecked.size() == 1 ? "it." : "them.");
  }
  return note;
}

}  // namespace velmora::model
