/*
 * Builds answers and summaries by quoting whole sentences, with no wording of its own beyond short
 * fixed phrases. sentences_of cuts text into plain sentences and marks headings with a final
 * colon, which both answer_from_passages and summarise_document rely on to tell headings from
 * content. For a question, question_parts splits it, and the sentences sharing the most word stems
 * with a part are quoted under numbered citations. For a summary request, document_named finds the
 * document and summarise_document quotes its key sentences.
 */
#include "knowledge/answer.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace velmora::knowledge {

namespace {

constexpr std::size_t kSentencesPerPart = 2;
constexpr std::size_t kSummarySentences = 6;

// Compared in lower case and before stemming, so an entry drops just the form written here. Words
// that merely phrase a question, such as "according" or "document", are listed too, as they would
// otherwise score in sentences that answer nothing.
const std::set<std::string> kStopWords = {
    "a",      "an",     "the",    "and",       "or",       "of",   "to",   "in",   "on",   "for",  "with",
    "is",     "are",    "was",    "be",        "do",       "does", "did",  "how",  "what", "when", "where",
    "which",  "who",    "why",    "can",       "i",        "we",   "you",  "they", "it",   "my",   "our",
    "your",   "their",  "this",   "that",      "there",    "get",  "gets", "have", "has",  "many", "much",
    "should", "would",  "will",   "about",     "from",     "at",   "by",   "as",   "if",   "any",  "me",
    "tell",   "please", "policy", "according", "document", "say",  "says"};

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of UTF-8 letters can be.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A word's stem, so "requests", "requested" and "requesting" meet "request".
std::string stem(std::string word) {
  // The first tail that fits is cut and the rest are not tried, so "es" has to stand before "s".
  // At least four bytes must remain: "requested" gives "request", while "used" stays whole.
  for (const char* tail : {"ing", "ed", "es", "s"}) {
    std::string t = tail;
    if (word.size() > t.size() + 3 && word.compare(word.size() - t.size(), t.size(), t) == 0)
      return word.substr(0, word.size() - t.size());
  }
  return word;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out.push_back(lower(word));
    word.clear();
  };
  for (unsigned char c : text) {
    // Bytes from 0x80 up belong to UTF-8 letters, so a word such as "café" is not torn apart at
    // its accent.
    if (std::isalnum(c) || c >= 0x80) {
      word.push_back(static_cast<char>(c));
    } else {
      flush();
    }
  }
  flush();
  return out;
}

// Questions and sentences both pass through here, so they meet on equal stems. Being a set, it
// counts a repeated word once.
std::set<std::string> content_stems(const std::string& text) {
  std::set<std::string> out;
  for (const std::string& w : words(text)) {
    if (kStopWords.count(w) || w.size() < 2) continue;
    out.insert(stem(w));
  }
  return out;
}

// One line without its Markdown marks: heading hashes, list bullets, emphasis, code ticks, links.
std::string plain_line(std::string line, bool& heading) {
  line = trim(line);
  heading = false;
  if (!line.empty() && line[0] == '#') {
    heading = true;
    // A line of hashes alone makes find_first_not_of return npos, and erase then empties the line;
    // it still counts as a heading.
    line.erase(0, line.find_first_not_of('#'));
  } else if (line.rfind("- ", 0) == 0 || line.rfind("* ", 0) == 0 || line.rfind("+ ", 0) == 0) {
    line.erase(0, 2);
  } else if (line.size() > 2 && std::isdigit(static_cast<unsigned char>(line[0]))) {
    std::size_t dot = line.find_first_not_of("0123456789");
    // For "12. Apply" the dot is at 2, so four bytes go and "Apply" is left. The blank after the
    // mark is required, which keeps "3.5 days" whole.
    if (dot != std::string::npos && dot + 1 < line.size() && (line[dot] == '.' || line[dot] == ')') &&
        line[dot + 1] == ' ')
      line.erase(0, dot + 2);
  }
  if (!line.empty() && line[0] == '>') line.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '*' || c == '`') continue;
    // "_word_" emphasis, not the underscore inside snake_case.
    if (c == '_' && (i == 0 || !std::isalnum(static_cast<unsigned char>(line[i - 1])) || i + 1 == line.size() ||
                     !std::isalnum(static_cast<unsigned char>(line[i + 1]))))
      continue;
    out.push_back(c);
  }
  return trim(out);
}

std::string cited(const std::vector<std::string>& sentences) {
  std::string out;
  for (const std::string& s : sentences) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The Markdown of the numbered document list.
std::string sources_list(const std::vector<Citation>& citations) {
  std::string out = "\n\n**Sources**\n";
  for (std::size_t i = 0; i < citations.size(); ++i) out += std::to_string(i + 1) + ". " + citations[i].name + "\n";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// The strings returned are never empty, so callers may read back() without a check. List items and
// headings end the paragraph before them, while other neighbouring lines are joined, so a sentence
// wrapped over two lines comes out whole.
std::vector<std::string> sentences_of(const std::string& text) {
  std::vector<std::string> out;
  std::string paragraph;
  auto flush_paragraph = [&] {
    std::string current;
    for (std::size_t i = 0; i < paragraph.size(); ++i) {
      current.push_back(paragraph[i]);
      char c = paragraph[i];
      // "Pay rose 3.5 percent. It held." gives two sentences: the dot in 3.5 has no blank after
      // it, the one after "percent" has, and the last ends the paragraph.
      bool end = (c == '.' || c == '!' || c == '?') && (i + 1 == paragraph.size() || paragraph[i + 1] == ' ');
      // "e.g." and "3.5" are no sentence ends: the next word starts in lower case or a digit follows.
      if (end && i + 2 < paragraph.size() &&
          (std::islower(static_cast<unsigned char>(paragraph[i + 2])) || current.size() < 4))
        end = false;
      if (end) {
        std::string s = trim(current);
        if (!s.empty()) out.push_back(s);
        current.clear();
      }
    }
    std::string s = trim(current);
    if (!s.empty()) out.push_back(s);
    paragraph.clear();
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    bool heading = false;
    std::string line = plain_line(text.substr(start, end - start), heading);
    bool list_item = false;
    {
      // The raw line is looked at again because plain_line has already taken the list mark off.
      std::string raw = trim(text.substr(start, end - start));
      list_item = raw.rfind("- ", 0) == 0 || raw.rfind("* ", 0) == 0 ||
                  (!raw.empty() && std::isdigit(static_cast<unsigned char>(raw[0])) && raw.find(". ") < 4);
    }
    if (line.empty() || heading || list_item) {
      flush_paragraph();
      if (heading && !line.empty()) out.push_back(line + ":");
      if (list_item && !line.empty()) {
        // Flushing an item as a paragraph of its own keeps it apart from its neighbours, yet still
        // splits it if it holds several sentences.
        paragraph = line;
        flush_paragraph();
      }
    } else {
      paragraph += (paragraph.empty() ? "" : " ") + line;
    }
    start = end + 1;
  }
  flush_paragraph();
  return out;
}

// "How many vacation days do we get and who approves requests?" gives two parts, each with two
// content stems. "sick and parental leave" stays one, since "sick" alone has a single stem. At
// least one part is returned.
std::vector<std::string> question_parts(const std::string& question) {
  std::vector<std::string> parts;
  std::string text = question;
  std::vector<std::string> pieces;
  std::string current;
  std::vector<std::string> tokens;
  // Split at ";", "?" and the word "and"; merge back pieces too small to ask anything.
  std::string word;
  // The extra step past the end acts as a closing blank, so the last word is handled like the
  // others.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ' ';
    if (c == ';' || c == '?') {
      current += word;
      word.clear();
      pieces.push_back(current);
      current.clear();
      continue;
    }
    if (c == ' ' || c == ',') {
      if (lower(word) == "and") {
        pieces.push_back(current);
        current.clear();
      } else {
        current += word + c;
      }
      word.clear();
      continue;
    }
    word.push_back(c);
  }
  pieces.push_back(current);
  for (std::string& piece : pieces) {
    piece = trim(piece);
    while (!piece.empty() && (piece.back() == ',' || piece.back() == '.')) piece.pop_back();
    if (piece.empty()) continue;
    // Either side having fewer than two content stems causes the merge. The pieces are joined with
    // "and" even where the cut was at ";" or "?".
    if (!parts.empty() && (content_stems(piece).size() < 2 || content_stems(parts.back()).size() < 2)) {
      parts.back() += " and " + piece;
    } else {
      parts.push_back(piece);
    }
  }
  if (parts.empty()) parts.push_back(trim(question));
  return parts;
}

// Scores the candidate sentences for each part by the number of stems they share with it, quotes
// the best and numbers the documents as they are first used. A part without a sentence gets a line
// saying so, and the other parts are still answered.
KnowledgeAnswer answer_from_passages(const std::string& question, const std::vector<SearchHit>& hits) {
  KnowledgeAnswer out;
  struct Candidate {
    std::string sentence;
    std::size_t hit;
    std::size_t order;
    std::set<std::string> stems;
  };
  // Filled completely before the parts are scored, because scored and chosen hold pointers into it
  // that growth would invalidate.
  std::vector<Candidate> candidates;
  for (std::size_t h = 0; h < hits.size(); ++h) {
    std::vector<std::string> sentences = sentences_of(hits[h].passage);
    for (std::size_t s = 0; s < sentences.size(); ++s) {
      if (sentences[s].back() == ':') continue;  // a heading names, it does not answer
      candidates.push_back({sentences[s], h, s, content_stems(sentences[s])});
    }
  }
  std::vector<std::string> names;  // cited documents, numbered in order of first use
  std::vector<std::vector<std::string>> quotes;
  // Names and quotes grow together, so document number n has its quotes at n - 1. Passages of the
  // same document share one number.
  auto number_of = [&](const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) return static_cast<std::size_t>(it - names.begin()) + 1;
    names.push_back(name);
    quotes.emplace_back();
    return names.size();
  };
  // Sentences quoted for earlier parts, which later parts pass over so that the answer does not
  // repeat itself.
  std::set<std::string> used;
  std::string body;
  for (const std::string& part : question_parts(question)) {
    std::set<std::string> want = content_stems(part);
    std::vector<std::pair<int, const Candidate*>> scored;
    for (const Candidate& c : candidates) {
      int score = 0;
      for (const std::string& w : want) score += c.stems.count(w) ? 1 : 0;
      if (score > 0) scored.push_back({score, &c});
    }
    // The sort is stable, so among equal scores the sentence from the earlier hit wins, then the
    // earlier one in its passage.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const Candidate*> chosen;
    for (const auto& [score, c] : scored) {
      if (chosen.size() == kSentencesPerPart) break;
      // A second sentence is taken only if it ties with the top score: scores 3, 3, 2 give two
      // sentences, 3, 2 gives one. If the top one was already used, a lower one may still be
      // chosen, but alone.
      if (!chosen.empty() && score < scored.front().first) break;
      if (used.count(c->sentence)) continue;
      chosen.push_back(c);
    }
    if (chosen.empty()) {
      body += (body.empty() ? "" : "\n\n") + std::string("I found nothing in your documents about \xE2\x80\x9C") +
              part + "\xE2\x80\x9D.";
      continue;
    }
    // Chosen by score, but shown in the order of the hits and of the text, so that two sentences
    // of a passage read naturally.
    std::sort(chosen.begin(), chosen.end(), [](const Candidate* a, const Candidate* b) {
      return a->hit != b->hit ? a->hit < b->hit : a->order < b->order;
    });
    std::string paragraph;
    for (const Candidate* c : chosen) {
      used.insert(c->sentence);
      std::size_t n = number_of(hits[c->hit].name);
      quotes[n - 1].push_back(c->sentence);
      paragraph += (paragraph.empty() ? "" : " ") + c->sentence + " [" + std::to_string(n) + "]";
    }
    out.answered = true;
    body += (body.empty() ? "" : "\n\n") + paragraph;
  }
  // The order of names is kept, so citation i carries the number i + 1 that the body and the
  // sources list show.
  for (std::size_t i = 0; i < names.size(); ++i) out.citations.push_back({names[i], cited(quotes[i])});
  out.markdown = body + (out.citations.empty() ? "" : sources_list(out.citations));
  return out;
}

std::optional<NamedDocument> document_named(const db::Store& store, const std::string& user_id,
                                            const std::string& organisation_id, const std::string& question) {
  std::string asked = lower(trim(question));
  for (const char* verb : {"summarise ", "summarize ", "give me a summary of ", "sum up "}) {
    if (asked.rfind(verb, 0) == 0) {
      asked = asked.substr(std::string(verb).size());
      break;
    }
    // Reaching the last verb without a match means that none matched. This text must stay equal to
    // the last entry of the list above, or other questions would fall through and be matched
    // against document names.
    if (verb == std::string("sum up ")) return std::nullopt;
  }
  return first_document_named(store, user_id, organisation_id, [&asked](const std::string& name) {
    std::string l = lower(name);
    std::string stemless = l.substr(0, l.rfind('.') == std::string::npos ? l.size() : l.rfind('.'));
    // "Leave Policy.pdf" is found by "summarise leave policy.pdf" and by "summarise leave policy
    // for me". A name such as ".env" has an empty second form, which is skipped because it would
    // match everything.
    for (const std::string& form : {l, stemless}) {
      if (form.empty() || asked.rfind(form, 0) != 0) continue;
      std::size_t after = form.size();
      // The name has to end at a word's end: "plan.md" is not meant by "summarise planning notes".
      if (after < asked.size() && std::isalnum(static_cast<unsigned char>(asked[after]))) continue;
      return true;
    }
    return false;
  });
}

KnowledgeAnswer summarise_document(const NamedDocument& document) {
  KnowledgeAnswer out;
  std::vector<std::string> sentences = sentences_of(document.content);
  std::vector<std::string> headings;
  std::vector<std::string> key;
  // Each section's first sentence says what the section is about; the document's first sentence
  // what the whole is.
  bool section_start = true;
  for (const std::string& s : sentences) {
    if (s.back() == ':') {
      headings.push_back(s.substr(0, s.size() - 1));
      section_start = true;
      continue;
    }
    // Text before the first heading counts as a section too. Three headings with two sentences
    // each give three key sentences, the first of each section.
    if (section_start && key.size() < kSummarySentences) key.push_back(s);
    section_start = false;
  }
  // A document made of headings alone also ends here, with answered left false.
  if (key.empty()) {
    out.markdown = "**" + document.name + "** has no text I could summarise.";
    return out;
  }
  std::string text = "**" + document.name + "** in brief:\n";
  if (!headings.empty()) {
    text += "\nIt covers ";
    // At most eight headings are named, with "and" before the last one named: ten headings list
    // the first eight.
    for (std::size_t i = 0; i < headings.size() && i < 8; ++i)
      text += (i == 0 ? "" : i + 1 == std::min<std::size_t>(headings.size(), 8) ? " and " : ", ") + headings[i];
    text += ".\n";
  }
  text += "\n";
  for (const std::string& s : key) text += "- " + s + " [1]\n";
  out.citations.push_back({document.name, cited(key)});
  // The last line break is cut because sources_list opens with an empty line of its own.
  out.markdown = text.substr(0, text.size() - 1) + sources_list(out.citations);
  out.answered = true;
  return out;
}

}  // namespace velmora::knowledge
