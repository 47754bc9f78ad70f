/*
 * Turns a chat message into an Intent by matching words and phrases against fixed lists and the
 * names of the workspace's data sources. read_intent splits the message into words, looks for
 * source names, then runs a chain of tests in which the first hit decides the kind. What the
 * message names ends up as indexes into the caller's source list, as free text in named, or as
 * all_sources. apply_follow_up is meant to run on that result, with the same source list, to point
 * words like "it" at the sources of the previous answer.
 */
#include "agent/intent.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "agent/text.h"

namespace velmora::agent {

namespace {

// Greetings and thanks count only in messages up to this length, so a longer text that opens with
// "hi" is not answered as a mere greeting.
constexpr std::size_t kShortMessageWords = 6;

constexpr std::array kCountPhrases{"how many", "count", "number of", "total records", "how much data", "how big"};
// "overview" alone lands here, while "overview of" is in kSummarisePhrases, which read_intent
// tests earlier.
constexpr std::array kOverviewPhrases{
    "what data", "which data",     "data sources",    "data source",      "sources",      "my data",
    "our data",  "what do i have", "what have i got", "datasets",         "integrations", "connected",
    "list",      "overview",       "available data",  "what can you see", "what's there", "whats there"};
constexpr std::array kHelpPhrases{"help",        "what can you do", "what can i ask", "how does this work",
                                  "who are you", "what are you",    "how do i use"};
constexpr std::array kSummarisePhrases{"summarise", "summarize",  "summary of",  "summary",    "tell me about",
                                       "describe",  "profile",    "overview of", "details of", "details on",
                                       "explain",   "what's in",  "whats in",    "what is in", "schema of",
                                       "fields of", "columns of", "look at",     "analyse",    "analyze"};
constexpr std::array kGreetingWords{"hi", "hello", "hey", "hiya", "howdy", "greetings", "yo", "morning"};
constexpr std::array kGreetingPhrases{"good morning", "good afternoon", "good evening", "good day"};
constexpr std::array kThanksPhrases{"thanks", "thank you", "cheers", "thx", "ta"};
// Words around a name that are not part of it: "summarise the sales data file".
constexpr std::array kFillerWords{"the",     "my",          "our",     "a",       "an",     "data", "source",
                                  "sources", "file",        "files",   "dataset", "me",     "of",   "about",
                                  "please",  "for",         "on",      "in",      "this",   "that", "table",
                                  "sheet",   "spreadsheet", "records", "us",      "quickly"};
// "it" and "them" are also in kBackReferences: "summarise it" first reads as all sources, and
// apply_follow_up may then narrow it to the previous ones.
constexpr std::array kAllWords{"all", "everything", "workspace", "each", "every", "them", "it"};
constexpr std::array kConnectPhrases{"connect",           "integration", "integrate",      "hook up",
                                     "add a data source", "add data",    "new data source"};
constexpr std::array kBackReferences{"it", "its", "this", "that", "them", "those", "these", "they", "their"};

template <std::size_t N>
bool has_any(const std::vector<std::string>& words, const std::array<const char*, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](const char* phrase) { return has_phrase(words, phrase); });
}

// The comparison is by content, not by pointer, because one side is a std::string.
template <std::size_t N>
bool is_one_of(const std::string& word, const std::array<const char*, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](const char* item) { return word == item; });
}

// Position of `phrase` as whole words in `words`, or npos.
std::size_t find_phrase(const std::vector<std::string>& words, const std::vector<std::string>& phrase) {
  // An empty phrase must not match, or a source whose name yields no words would be found at
  // position 0 of every message.
  if (phrase.empty() || phrase.size() > words.size()) return std::string::npos;
  // Adding on the left avoids an unsigned subtraction that could wrap. With 5 words and a phrase
  // of 2, start runs from 0 to 3.
  for (std::size_t start = 0; start + phrase.size() <= words.size(); ++start) {
    if (std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(start))) {
      return start;
    }
  }
  return std::string::npos;
}

// A run of words in the message, from start up to but not including start + length, counted in
// words and not characters. source is an index into the source list.
struct Match {
  std::size_t source;
  std::size_t start;
  std::size_t length;
};

// Gives the word lists under which a source may be mentioned: its own name first, then its
// endpoint ids. Repeats do no harm, as match_sources keeps one match per source.
std::vector<std::vector<std::string>> names_of(const DataSource& source) {
  std::vector<std::vector<std::string>> names;
  names.push_back(words_of(normalise_source_name(source.name)));
  // A file import keeps its rows under "{type}_{file name}": the file name names the source too.
  std::vector<std::string> endpoints{source.endpoint_id};
  for (const auto& key : source.record_keys) endpoints.push_back(key.second);
  for (const std::string& endpoint_id : endpoints) {
    std::string endpoint = normalise_source_name(endpoint_id);
    // The prefixes end in a space because they are compared after normalise_source_name has run.
    for (std::string_view prefix : {"csv ", "excel "}) {
      if (endpoint.rfind(prefix, 0) == 0) endpoint.erase(0, prefix.size());
    }
    if (!endpoint.empty()) names.push_back(words_of(endpoint));
  }
  return names;
}

// Returns the indexes of the named sources in the order the message mentions them. Sources that
// share a name are all returned, since neither match is longer than the other.
std::vector<std::size_t> match_sources(const std::vector<std::string>& words, const std::vector<DataSource>& sources) {
  std::vector<Match> matches;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Match best{i, std::string::npos, 0};
    for (const auto& name : names_of(sources[i])) {
      std::size_t at = find_phrase(words, name);
      // The longest name wins, and on equal length the earlier one from names_of stays.
      if (at != std::string::npos && name.size() > best.length) best = {i, at, name.size()};
    }
    if (best.start != std::string::npos) matches.push_back(best);
  }
  // "sales 2024" names the source "Sales 2024", not also the source "Sales".
  std::vector<std::size_t> targets;
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.start != b.start ? a.start < b.start : a.source < b.source;
  });
  for (const Match& m : matches) {
    // For "sales 2024", "Sales 2024" covers words 0 to 2 and "Sales" covers 0 to 1, so the shorter
    // one is dropped. The strict length test also keeps a match from ruling itself out.
    bool inside_longer = std::any_of(matches.begin(), matches.end(), [&](const Match& other) {
      return other.length > m.length && other.start <= m.start && other.start + other.length >= m.start + m.length;
    });
    if (!inside_longer) targets.push_back(m.source);
  }
  return targets;
}

// Returns the trimmed text between the first usable pair of quotes, or an empty string. Double
// quotes are tried before the single quote, which can also be an apostrophe.
std::string quoted_text(const std::string& message) {
  static const std::array<std::pair<std::string_view, std::string_view>, 3> kQuotes{
      {{"\"", "\""}, {"\xE2\x80\x9C", "\xE2\x80\x9D"}, {"'", "'"}}};
  for (const auto& [open, close] : kQuotes) {
    std::size_t begin = message.find(open);
    if (begin == std::string::npos) continue;
    // The marks differ in byte length, so the step past the opening one uses its size.
    begin += open.size();
    std::size_t end = message.find(close, begin);
    if (end == std::string::npos || end == begin) continue;
    std::string inner = trim(std::string_view(message).substr(begin, end - begin));
    // An apostrophe inside a word ("what's") is not a quote.
    if (open == "'" && inner.find(' ') == std::string::npos && begin >= 2 &&
        std::isalpha(static_cast<unsigned char>(message[begin - 2]))) {
      // begin already stands past the one-byte mark, so begin - 2 is the character before it. The
      // cast is needed because isalpha does not accept negative values.
      continue;
    }
    if (!inner.empty()) return inner;
  }
  return "";
}

// The words after "summarise"/"tell me about", without fillers: what the question names.
std::string named_after_trigger(const std::vector<std::string>& words) {
  std::size_t after = std::string::npos;
  for (const char* phrase : kSummarisePhrases) {
    std::vector<std::string> parts = words_of(phrase);
    std::size_t at = find_phrase(words, parts);
    // The earliest phrase end wins. In "summary of sales", "summary" ends at 1 and "summary of" at
    // 2, so the rest is "of sales", and dropping the filler leaves "sales". Fillers go from the
    // ends only: "bill of materials" keeps its "of".
    if (at != std::string::npos) after = std::min(after, at + parts.size());
  }
  if (after == std::string::npos) return "";
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(after), words.end());
  while (!rest.empty() && is_one_of(rest.front(), kFillerWords)) rest.erase(rest.begin());
  while (!rest.empty() && is_one_of(rest.back(), kFillerWords)) rest.pop_back();
  std::string named;
  for (const std::string& word : rest) named += (named.empty() ? "" : " ") + word;
  return named;
}

bool names_everything(const std::string& named) {
  // A bare "summarise" names nothing and so means all sources.
  if (named.empty()) return true;
  std::vector<std::string> words = words_of(named);
  return std::all_of(words.begin(), words.end(), [](const std::string& word) {
    return is_one_of(word, kAllWords) || is_one_of(word, kFillerWords);
  });
}

// The system a question names ("connect our Google Sheets"), if any.
const SystemKind* named_system(const std::vector<std::string>& words) {
  // The numbers are positions in known_systems(), so reordering that list means changing them too.
  // If a message names two systems, the earlier entry here wins.
  static const std::array<std::pair<const char*, std::size_t>, 7> kNames{{{"sage", 0},
                                                                          {"sap", 1},
                                                                          {"google sheets", 2},
                                                                          {"google sheet", 2},
                                                                          {"google sheets api", 2},
                                                                          {"rest api", 3},
                                                                          {"custom", 3}}};
  for (const auto& [phrase, index] : kNames) {
    if (has_phrase(words, phrase)) return &known_systems()[index];
  }
  return nullptr;
}

}  // namespace

const std::vector<SystemKind>& known_systems() {
  // Built once and kept for the life of the program, which keeps the pointers from named_system
  // valid.
  static const std::vector<SystemKind> kSystems{{"sage", "Sage", "password"},
                                                {"sap", "SAP", "client_credentials"},
                                                {"google_sheets", "Google Sheets", "client_credentials"},
                                                {"custom", "Custom REST API", "client_credentials"}};
  return kSystems;
}

// The order of the tests is the rule for messages that fit several kinds, so moving a block
// changes answers. "Hi, how many records?" is a count because greetings come near the end.
Intent read_intent(const std::string& message, const std::vector<DataSource>& sources, bool has_files) {
  Intent intent;
  std::vector<std::string> words = words_of(message);
  intent.targets = match_sources(words, sources);
  bool counting = has_any(words, kCountPhrases);
  bool summarising = has_any(words, kSummarisePhrases);

  // Files outrank the wording, but targets is already filled and goes along.
  if (has_files) {
    intent.kind = IntentKind::kFiles;
    return intent;
  }
  if (!intent.targets.empty()) {
    // With a source named, summarising beats counting; further down, with none named, counting is
    // tested first.
    intent.kind = counting && !summarising ? IntentKind::kCount : IntentKind::kSummarise;
    return intent;
  }
  // What the chat sends once the secure form has saved an integration.
  constexpr std::string_view kSavedPrefix = "I saved the secure configuration for ";
  // Tested on the raw message, so case and punctuation must match exactly. The name runs to the
  // first ". ", or to the end if there is none.
  if (message.rfind(kSavedPrefix, 0) == 0) {
    std::string rest = message.substr(kSavedPrefix.size());
    intent.kind = IntentKind::kConnect;
    intent.saved_integration = trim(rest.substr(0, rest.find(". ")));
    return intent;
  }
  // "Connect Sage", or just "Sage" when answering the agent's own question about the system.
  const SystemKind* system = named_system(words);
  // The limit of 4 words lets "Sage" alone count as an answer, while a longer sentence that
  // mentions it needs a connect phrase. system stays null when "connect" comes without a known
  // system.
  if (has_any(words, kConnectPhrases) || (system != nullptr && words.size() <= 4)) {
    intent.kind = IntentKind::kConnect;
    intent.system = system;
    return intent;
  }
  std::string quoted = quoted_text(message);
  // No source matched at this point, so the quoted text is passed on as a name, even when the
  // question was a count.
  if (!quoted.empty() && (summarising || counting)) {
    intent.kind = IntentKind::kSummarise;
    intent.named = quoted;
    return intent;
  }
  if (counting) {
    intent.kind = IntentKind::kCount;
    intent.all_sources = true;
    return intent;
  }
  if (summarising) {
    intent.named = named_after_trigger(words);
    // "summarise everything" becomes all sources with named empty, which apply_follow_up relies
    // on; "describe the widget sheet" keeps "widget".
    if (names_everything(intent.named)) {
      intent.named.clear();
      intent.all_sources = true;
    }
    intent.kind = IntentKind::kSummarise;
    return intent;
  }
  if (has_any(words, kOverviewPhrases)) {
    intent.kind = IntentKind::kOverview;
    return intent;
  }
  if (has_any(words, kHelpPhrases)) {
    intent.kind = IntentKind::kHelp;
    return intent;
  }
  // The check for an empty list below must come before words.front(), which is undefined on an
  // empty vector.
  bool short_message = words.size() <= kShortMessageWords;
  if (short_message && !words.empty() &&
      (is_one_of(words.front(), kGreetingWords) || has_any(words, kGreetingPhrases))) {
    intent.kind = IntentKind::kGreeting;
    return intent;
  }
  if (short_message && has_any(words, kThanksPhrases)) {
    intent.kind = IntentKind::kThanks;
    return intent;
  }
  intent.kind = IntentKind::kUnknown;
  intent.named = quoted;
  return intent;
}

// Changes only a summary or count that names no source itself. After "how many records does it
// have", all_sources gives way to the sources of the previous answer.
void apply_follow_up(Intent& intent, const std::string& message, const std::vector<DataSource>& sources,
                     const std::vector<std::string>& previous_sources) {
  bool about_sources = intent.kind == IntentKind::kSummarise || intent.kind == IntentKind::kCount;
  if (!about_sources || !intent.targets.empty() || !intent.named.empty() || previous_sources.empty()) return;
  std::vector<std::string> words = words_of(message);
  bool refers_back =
      std::any_of(words.begin(), words.end(), [](const std::string& word) { return is_one_of(word, kBackReferences); });
  // "summarise all of them" keeps its all_sources, despite the "them".
  if (!refers_back || has_phrase(words, "all")) return;
  std::vector<std::size_t> targets;
  for (const std::string& name : previous_sources) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // Sources are found again by name, and the search in targets stops a repeated name from
      // adding an index twice.
      if (sources[i].name == name && std::find(targets.begin(), targets.end(), i) == targets.end()) {
        targets.push_back(i);
      }
    }
  }
  // If none of the previous names is still in the list, the intent stays as read_intent left it.
  if (targets.empty()) return;
  intent.targets = std::move(targets);
  intent.all_sources = false;
}

}  // namespace velmora::agent
