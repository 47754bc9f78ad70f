// The figures of a model's answer checked against what our queries returned: every number in the
// text that occurs in no tool result, in the question or in the conversation is the model's own.
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace velmora::model {

struct FigureCheck {
  std::vector<std::string> computed;   // as written in the answer, in order, each once
  std::vector<std::string> unchecked;  // the same for figures no query gave
};

// Numbers as an answer writes them: "1,234.5", "12%", "$3.2", "-4". Counting words such as "3
// sources" are figures too; only 0 to 10 without decimals are left out, as list markers and small
// counts of things the text names.
std::vector<std::string> figures_in(const std::string& text);

// `evidence` holds the texts the figures may come from (tool results as JSON, the question, the
// conversation). A figure matches a number of the evidence when it is that number rounded to the
// figure's own decimals (so 1,234.57 matches 1234.5678), or that number as a percentage.
FigureCheck check_figures(const std::string& answer, const std::vector<std::string>& evidence);

// The line that ends a model's answer: which figures our queries computed, and which they did not.
// Empty when the answer has no figures.
std::string figure_note(const FigureCheck& check);

}  // namespace velmora::model
