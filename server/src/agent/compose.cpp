/*
 * Turns a finished investigation into the reply the user sees. compose_answer is the only entry
 * point: it picks one builder by the intent kind, then appends notes about tools that were
 * switched off or cancelled and about extra context. Each builder reads the structures it is given
 * and fills the markdown text and, where useful, the rich blocks, the source names and an
 * interaction form. Intent targets, summaries and field matches refer to sources by index into
 * investigation.sources, so that vector must keep its order until the answer is built. The small
 * formatters are shared by text and rich blocks, which keeps the same figure written the same way
 * in both.
 */
#include "agent/compose.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "agent/text.h"
#include "data/values.h"
#include "util/base64.h"

namespace velmora::agent {

namespace {

using nlohmann::json;

// Largest lists written into one answer; the rich blocks follow the display limits of the chat.
constexpr std::size_t kNamesInSentence = 5;
// Caps both the markdown and the rich field table. Only the markdown version says how many fields
// were left out, so a profile with 25 fields shows 20 rows and then a line for the other 5.
constexpr std::size_t kFieldRows = 20;
// Limits the figure cards in one answer. Code that adds cards in pairs tests size + 2 first, so a
// pair is either added whole or not at all.
constexpr std::size_t kMaxMetrics = 8;
// How many frequent values a text field lists in its details; highlights() asks for two instead,
// because it needs the runner-up to detect a tie.
constexpr std::size_t kTopValues = 3;

constexpr const char* kNoSourcesText =
    "Your workspace has no data sources yet. Import a CSV or Excel file in the chat, or connect an "
    "integration, and I can start answering questions about your data.";
constexpr const char* kChatModeProfileText =
    "In Chat mode I answer from the source list alone; switch to Agent mode and I will read its records "
    "and profile its fields and figures.";
constexpr const char* kAskForMoreText = "Ask me to summarise any of them for a closer look.";

// An unknown category is returned as it stands, so a new one still shows up in answers, only
// without a friendly label.
std::string kind_label(const std::string& category) {
  if (category == "file") return "File";
  if (category == "connected") return "Connected";
  if (category == "dataset") return "Dataset";
  return category;
}

// The cast to unsigned char is required: std::toupper has undefined behaviour for negative values,
// which a plain char can hold for non-ASCII bytes. Only the first byte changes, and empty text is
// returned as is.
std::string capitalised(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// "2024-05-01T09:30:00.000Z" → "2024-05-01"; other texts unchanged.
std::string date_of(const std::string& time) {
  // Only the length and the two dashes are tested, which is enough to tell a timestamp from an
  // empty or free-form text. The size test comes first so that the index accesses stay in range.
  if (time.size() >= 10 && time[4] == '-' && time[7] == '-') return time.substr(0, 10);
  return time;
}

std::string size_text(int64_t bytes) {
  if (bytes < 1024) return plural(bytes, "byte", "bytes");
  char buffer[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return buffer;
}

std::string bold(const std::string& text) { return "**" + text + "**"; }

// "**A**, **B** and **C**", at most a few names, then "and N more".
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  std::size_t shown = std::min(names.size(), kNamesInSentence);
  for (std::size_t i = 0; i < shown; ++i) {
    // The word "and" joins the last two names only when the list is complete. With three names the
    // result is "A, B and C"; with seven, the five shown are joined by commas and the tail " and 2
    // more" supplies the "and".
    if (i > 0) out += (i + 1 == shown && shown == names.size()) ? " and " : ", ";
    out += bold(names[i]);
  }
  if (names.size() > shown) out += " and " + format_count(static_cast<int64_t>(names.size() - shown)) + " more";
  return out;
}

std::vector<std::string> names_of(const std::vector<DataSource>& sources) {
  std::vector<std::string> names;
  for (const DataSource& source : sources) names.push_back(source.name);
  return names;
}

// The sum is kept in 64 bits because record counts are added over all sources. An empty list gives
// 0.
int64_t total_records(const std::vector<DataSource>& sources) {
  int64_t total = 0;
  for (const DataSource& source : sources) total += source.record_count;
  return total;
}

// The description key is left out altogether when empty, so a consumer must treat it as optional
// and not expect an empty string.
json metric(const std::string& title, const std::string& value, const std::string& description = "") {
  json block{{"type", "metric"}, {"title", title}, {"value", value}};
  if (!description.empty()) block["description"] = description;
  return block;
}

json source_refs(const std::vector<const DataSource*>& sources) {
  // Starting from json::array() keeps an empty result as [] in the output; a default json value
  // would be written as null.
  json refs = json::array();
  // The double braces matter: the inner pair becomes a key and value, so each entry is an object.
  // With single braces the library would build a two-element array. The name is copied, so the
  // pointers need to live only for this call.
  for (const DataSource* source : sources) refs.push_back({{"name", source->name}});
  return refs;
}

// Gives for example "File source · CSV · 120 records · last synced 2024-05-01." The sync part is
// dropped for a source without a sync time, such as one that was never synced.
std::string source_line(const DataSource& source) {
  std::string line = kind_label(source.category) + " source · " + source.format + " · " +
                     plural(source.record_count, "record", "records");
  if (!source.last_synced_at.empty()) line += " · last synced " + date_of(source.last_synced_at);
  return line + ".";
}

// Emptiness is tested first so that a field without any value is reported as "Empty" and not
// classed as text.
std::string field_kind(const FieldProfile& field) {
  if (field.filled == 0) return "Empty";
  return field.is_numeric() ? "Number" : "Text";
}

// Totals mean something only for amounts, quantities and durations; prices, temperatures,
// rates and scores are averaged.
bool adds_up(const FieldProfile& field) { return data::is_additive_column(field.name, "", field.min, field.max); }

// Averages over the values that parsed as numbers, not over all rows, so blanks do not pull the
// figure down: a sum of 30 from 3 numeric values in 10 rows gives 10. The zero test avoids
// dividing by zero.
double field_average(const FieldProfile& field) {
  return field.numeric == 0 ? 0 : field.sum / static_cast<double>(field.numeric);
}

// Describes a field in one of four forms: no values, an average with its range, a total with
// average and range, or a distinct count with the common values. The non-additive case must come
// before the general numeric one, otherwise prices or rates would be shown with a meaningless
// total.
std::string field_details(const FieldProfile& field) {
  if (field.filled == 0) return "no values";
  if (field.is_numeric() && !adds_up(field)) {
    return "average " + format_number(field_average(field)) + " · from " + format_number(field.min) + " to " +
           format_number(field.max);
  }
  if (field.is_numeric()) {
    return "total " + format_number(field.sum) + " · average " +
           format_number(field.sum / static_cast<double>(field.numeric)) + " · from " + format_number(field.min) +
           " to " + format_number(field.max);
  }
  std::size_t distinct = field.values.size();
  // When values_capped is set, collection stopped early and the number of stored values is only a
  // lower bound, hence "over N distinct".
  std::string text = field.values_capped ? "over " + format_count(static_cast<int64_t>(distinct)) + " distinct"
                                         : format_count(static_cast<int64_t>(distinct)) + " distinct";
  // As many distinct values as filled cells means nothing repeats, as in an identifier column, so
  // a "most common" list would say nothing. The claim needs the complete value set, so capped
  // fields are excluded, and a single value is listed normally instead of being called different.
  if (!field.values_capped && static_cast<int64_t>(distinct) == field.filled && distinct > 1) {
    return text + " · every value different";
  }
  std::string common;
  for (const auto& [value, count] : field.top_values(kTopValues)) {
    if (!common.empty()) common += ", ";
    common += value + " (" + format_count(count) + ")";
  }
  return text + " · most common: " + common;
}

// The keys of each row must match the strings in "columns" exactly, since that is how a cell is
// tied to its heading. Changing a heading means changing both places.
json fields_table(const std::string& title, const TableProfile& profile) {
  json rows = json::array();
  for (std::size_t i = 0; i < profile.fields.size() && i < kFieldRows; ++i) {
    const FieldProfile& field = profile.fields[i];
    rows.push_back({{"Field", field.name},
                    {"Kind", field_kind(field)},
                    {"Filled", format_count(field.filled) + " of " + format_count(profile.rows)},
                    {"Details", field_details(field)}});
  }
  return {{"type", "table"}, {"title", title}, {"columns", {"Field", "Kind", "Filled", "Details"}}, {"rows", rows}};
}

std::string fields_markdown(const TableProfile& profile) {
  std::string out = "| Field | Kind | Filled | Details |\n|---|---|---|---|\n";
  for (std::size_t i = 0; i < profile.fields.size() && i < kFieldRows; ++i) {
    const FieldProfile& field = profile.fields[i];
    // Field names and details come from the user's data, so they pass through table_cell before
    // entering a markdown row; the kind and the counts are built here and need no such step.
    out += "| " + table_cell(field.name) + " | " + field_kind(field) + " | " + format_count(field.filled) + " of " +
           format_count(profile.rows) + " | " + table_cell(field_details(field)) + " |\n";
  }
  if (profile.fields.size() > kFieldRows) {
    out += "\n…and " + plural(static_cast<int64_t>(profile.fields.size() - kFieldRows), "more field", "more fields") +
           ".\n";
  }
  return out;
}

// Up to three plain-language observations: the first numeric totals and the clearly dominant
// value of a well-filled text field.
std::vector<std::string> highlights(const TableProfile& profile) {
  std::vector<std::string> lines;
  int numbers = 0;
  for (const FieldProfile& field : profile.fields) {
    // Stops after two numeric fields, in column order, whether they were reported as an average or
    // a total. This keeps the list at three lines together with the one text field below.
    if (numbers == 2) break;
    if (!field.is_numeric()) continue;
    if (!adds_up(field)) {
      lines.push_back(field.name + " averages " + bold(format_number(field_average(field))) + " over " +
                      plural(field.numeric, "record", "records") + " (from " + format_number(field.min) + " to " +
                      format_number(field.max) + ").");
      ++numbers;
      continue;
    }
    lines.push_back(field.name + " adds up to " + bold(format_number(field.sum)) + " over " +
                    plural(field.numeric, "record", "records") + " (average " +
                    format_number(field.sum / static_cast<double>(field.numeric)) + ").");
    ++numbers;
  }
  for (const FieldProfile& field : profile.fields) {
    // A mostly empty field, or a tie for first place, has no "most common" value worth naming.
    if (field.is_numeric() || field.filled == 0 || 2 * field.filled < profile.rows) continue;
    auto top = field.top_values(2);
    // A value seen once is not common, and two leaders with equal counts have no winner: counts of
    // 5 and 5 are skipped, 5 and 4 are reported. With only one distinct value there is no
    // runner-up to compare, so it passes.
    if (top.empty() || top[0].second < 2 || (top.size() == 2 && top[1].second == top[0].second)) continue;
    lines.push_back("The most common " + field.name + " is " + bold(top[0].first) + " (" + format_count(top[0].second) +
                    " of " + format_count(field.filled) + ").");
    // Only the first text field that qualifies is reported; later ones are not compared with it.
    break;
  }
  return lines;
}

std::string sources_markdown(const std::vector<DataSource>& sources) {
  std::string out = "| Source | Kind | Format | Records | Status |\n|---|---|---|---:|---|\n";
  for (const DataSource& source : sources) {
    out += "| " + table_cell(source.name) + " | " + kind_label(source.category) + " | " + table_cell(source.format) +
           " | " + format_count(source.record_count) + " | " + capitalised(source.status) + " |\n";
  }
  return out;
}

json sources_rich(const std::vector<DataSource>& sources) {
  // Counts by stored records alone, whatever the status, so a disabled or failing source without
  // records is included in this figure.
  int64_t empty =
      std::count_if(sources.begin(), sources.end(), [](const DataSource& source) { return source.record_count == 0; });
  json rows = json::array();
  for (const DataSource& source : sources) {
    rows.push_back({{"Source", source.name},
                    {"Kind", kind_label(source.category)},
                    {"Format", source.format},
                    {"Records", format_count(source.record_count)},
                    {"Status", capitalised(source.status)}});
  }
  // json::array() states that the outer list is an array, while the nested pairs starting with a
  // string become objects. The three figures come first and the table last.
  json components = json::array({
      metric("Data sources", format_count(static_cast<int64_t>(sources.size()))),
      metric("Records", format_count(total_records(sources)), "stored across all sources"),
      metric("Empty sources", format_count(empty), "no records stored yet"),
      {{"type", "table"},
       {"title", "Data sources"},
       {"columns", {"Source", "Kind", "Format", "Records", "Status"}},
       {"rows", rows}},
  });
  return {{"title", "Workspace data"}, {"components", components}};
}

// Sentences about sources that need attention: empty, failing or disabled.
std::string attention_notes(const std::vector<DataSource>& sources) {
  std::string out;
  for (const DataSource& source : sources) {
    // The tests run from strongest to weakest and give at most one note per source: a disabled
    // source that is also empty is reported only as disabled, and a failed sync hides the note
    // about missing records. Healthy sources add nothing, so the result can be empty.
    if (source.status == "disabled") {
      out += "- " + bold(source.name) + " is disabled, so I may not query it.\n";
    } else if (source.status == "error") {
      out += "- The last sync of " + bold(source.name) + " failed; its records may be out of date.\n";
    } else if (source.record_count == 0) {
      out += "- " + bold(source.name) + " has no stored records yet" +
             (source.status == "pending" ? " — it has never been synced.\n" : ".\n");
    }
  }
  return out;
}

// Returns subject and verb together, because the verb changes with the subject: "You have" or
// "**Name** has". Callers continue with a space and the object.
std::string owner_phrase(const WorkspaceSnapshot& workspace) {
  std::string company = company_name(workspace);
  return company.empty() ? "You have" : bold(company) + " has";
}

// The first word of the account's name; accounts made without a name carry their e-mail there,
// which is no way to greet anyone.
std::string first_name(const std::string& name) {
  if (name.find('@') != std::string::npos) return "";
  std::string trimmed = trim(name);
  // For a name of one word, find returns npos and substr then yields the whole text. An empty name
  // gives an empty result, and the greeting leaves the name out.
  return trimmed.substr(0, trimmed.find(' '));
}

// Each optional part brings its own leading space or comma, so the sentence reads properly with
// neither name nor company. Without sources the import hint replaces the summary.
ComposedAnswer greeting(const WorkspaceSnapshot& workspace, const Investigation& investigation) {
  ComposedAnswer out;
  std::string company = company_name(workspace);
  std::string name = first_name(workspace.user_name);
  out.text = "Hello" + (name.empty() ? std::string() : " " + name) + "! I'm Velmora" +
             (company.empty() ? std::string() : ", the agent for " + bold(company)) + ".\n\n";
  const auto& sources = investigation.sources;
  if (sources.empty()) {
    out.text += kNoSourcesText;
    return out;
  }
  out.text += "I can see " + plural(static_cast<int64_t>(sources.size()), "data source", "data sources") + " holding " +
              plural(total_records(sources), "record", "records") + ": " + name_list(names_of(sources)) +
              ". Ask me for an overview of your data, to summarise one of these sources, or how many records one "
              "holds.";
  return out;
}

ComposedAnswer help(const WorkspaceSnapshot& workspace, const Investigation& investigation, bool agent_mode) {
  ComposedAnswer out;
  // The example questions use the first real source, so the user can send them as written; "a
  // source" stands in when there is none. front() is reached only for a non-empty list.
  std::string example = investigation.sources.empty() ? "a source" : investigation.sources.front().name;
  out.text = "I'm Velmora, the agent of " +
             (company_name(workspace).empty() ? std::string("this workspace") : bold(company_name(workspace))) +
             ". I answer from your workspace's own data:\n\n"
             "- **What data do I have?** lists your data sources with their record counts and status.\n"
             "- **Summarise " +
             example +
             "** profiles a source's fields: totals, ranges and common values.\n"
             "- **How many records are in " +
             example +
             "?** counts the stored records.\n"
             "- Attach a CSV, JSON or text file and ask about it: I read it for this answer.\n\n";
  out.text += agent_mode ? "In Agent mode I work step by step with tools and show you each step."
                         : "Chat mode answers in one pass from the source list; Agent mode reads the records.";
  return out;
}

// The text and the rich response list the same sources twice, once as a markdown table and once as
// blocks. Without sources only the text is set, and the other parts keep their defaults.
ComposedAnswer overview(const WorkspaceSnapshot& workspace, const Investigation& investigation) {
  ComposedAnswer out;
  const auto& sources = investigation.sources;
  if (sources.empty()) {
    out.text = kNoSourcesText;
    return out;
  }
  out.text = "## Your data\n\n" + owner_phrase(workspace) + " " +
             bold(plural(static_cast<int64_t>(sources.size()), "data source", "data sources")) + " holding " +
             bold(plural(total_records(sources), "record", "records")) + " in total.\n\n" + sources_markdown(sources);
  std::string notes = attention_notes(sources);
  // The notes are a markdown list, so they need a line break between them and the table above.
  if (!notes.empty()) out.text += "\n" + notes;
  out.text += std::string("\n") + kAskForMoreText;
  out.rich_response = sources_rich(sources);
  std::vector<const DataSource*> refs;
  for (const DataSource& source : sources) refs.push_back(&source);
  out.sources = source_refs(refs);
  return out;
}

ComposedAnswer count(const WorkspaceSnapshot& workspace, const Investigation& investigation) {
  const auto& intent = investigation.intent;
  // A count question that names no source is answered with the overview of all of them, under
  // another heading.
  if (intent.targets.empty()) {
    ComposedAnswer out = overview(workspace, investigation);
    // This relies on overview() starting its text with exactly "## Your data"; change that heading
    // and this replacement together. The guard is needed because the text for an empty workspace
    // has no heading to replace.
    if (!investigation.sources.empty()) {
      out.text.replace(0, std::string("## Your data").size(), "## Record counts");
    }
    return out;
  }
  ComposedAnswer out;
  json components = json::array();
  std::vector<const DataSource*> refs;
  for (std::size_t index : intent.targets) {
    const DataSource& source = investigation.sources[index];
    refs.push_back(&source);
    out.text += bold(source.name) + " holds " + bold(plural(source.record_count, "record", "records"));
    if (source.record_count == 0) {
      out.text += source.status == "pending" ? "; it has never been synced." : "; nothing has been stored in it yet.";
    } else {
      out.text += source.last_synced_at.empty() ? "." : " (last synced " + date_of(source.last_synced_at) + ").";
    }
    out.text += "\n\n";
    // Only the cards are limited. The text and the source references still cover every target, so
    // with ten targets the text has ten entries and the rich block eight.
    if (components.size() < kMaxMetrics) {
      components.push_back(metric(source.name, format_count(source.record_count), "records stored"));
    }
  }
  out.text = trim(out.text);
  out.rich_response = {{"title", "Record counts"}, {"components", components}};
  out.sources = source_refs(refs);
  return out;
}

// Writes one source's part of the summary and returns at the first obstacle, each with its own
// explanation. The order matters: Chat mode comes first because no records are read there, the
// missing summary is tested before the pointer is used, and the specific problems come before the
// general "could not read".
std::string summary_section(const DataSource& source, const SourceSummary* summary, const Investigation& investigation,
                            bool agent_mode) {
  std::string out = "## " + source.name + "\n\n" + source_line(source) + "\n";
  if (!source.objective.empty()) out += "\nPurpose: " + source.objective + "\n";
  if (!agent_mode) return out + "\n" + kChatModeProfileText + "\n";
  if (summary == nullptr) {
    const auto& refused = investigation.tools_not_allowed;
    // A missing summary has two explanations. If the summarise tool is on the refused list, the
    // settings are named as the reason; otherwise the step limit is.
    bool switched_off = std::find(refused.begin(), refused.end(), kToolSummariseSource) != refused.end();
    return out + (switched_off ? "\nI did not read its records: the agent settings switch that tool off.\n"
                               : "\nI ran out of steps before reading this source (the agent settings limit the "
                                 "number of steps).\n");
  }
  if (summary->problem == "disabled") {
    return out + "\n" + bold(source.name) +
           " is disabled, so I did not query it. Enable it on the Integrations screen if you want me to use it.\n";
  }
  if (summary->problem == "empty") {
    return out + "\n" + bold(source.name) + " has no stored records yet, so there is nothing to summarise." +
           (source.status == "pending" ? " It has never been synced; fetch its data on the Integrations screen.\n"
                                       : "\n");
  }
  if (!summary->read) return out + "\nI could not read its stored records just now; please try again.\n";
  const TableProfile& profile = summary->profile;
  out += "\nI profiled " + plural(profile.rows, "record", "records");
  // Shown when fewer rows were profiled than the file held: with 5000 total and 1000 profiled, the
  // reader learns that the figures cover only the 1000 stored rows.
  if (profile.total_rows > profile.rows) {
    out += " (the original file has " + format_count(profile.total_rows) + " rows; only these are stored)";
  }
  out += " with " + plural(static_cast<int64_t>(profile.fields.size()), "field", "fields") + ":\n\n" +
         fields_markdown(profile);
  std::vector<std::string> lines = highlights(profile);
  if (!lines.empty()) {
    out += "\n**Highlights**\n\n";
    for (const std::string& line : lines) out += "- " + line + "\n";
  }
  return out;
}

// Handles an empty workspace itself, because summarise() calls it before testing for missing
// sources.
ComposedAnswer not_found(const std::string& named, const Investigation& investigation) {
  ComposedAnswer out;
  out.text = "I couldn't find a data source called \"" + named + "\" in your workspace.";
  if (investigation.sources.empty()) {
    out.text += " Your workspace has no data sources yet; import a file or connect an integration first.";
  } else {
    out.text += " Your data sources are " + name_list(names_of(investigation.sources)) +
                ". Ask me about one of them, or import the data you had in mind.";
  }
  return out;
}

ComposedAnswer summarise(const WorkspaceSnapshot& workspace, const Investigation& investigation, bool agent_mode) {
  const Intent& intent = investigation.intent;
  // A named source that matched nothing must be reported by name, even in an empty workspace, so
  // this test precedes the general no-sources one. The all_sources flag separates "everything"
  // from a failed match, as both leave targets empty.
  if (intent.targets.empty() && !intent.all_sources) return not_found(intent.named, investigation);
  // The values are positional, so they must follow the member order of ComposedAnswer.
  if (investigation.sources.empty()) return ComposedAnswer{kNoSourcesText, nullptr, json::array(), nullptr};

  std::vector<std::size_t> targets = intent.targets;
  // Past the checks above, an empty list can only mean all sources, so it is filled with every
  // index and the loop below serves both cases.
  if (targets.empty()) {
    for (std::size_t i = 0; i < investigation.sources.size(); ++i) targets.push_back(i);
  }
  ComposedAnswer out;
  json metrics = json::array();
  json tables = json::array();
  std::vector<const DataSource*> refs;
  if (intent.all_sources) {
    out.text = owner_phrase(workspace) + " " +
               plural(static_cast<int64_t>(investigation.sources.size()), "data source", "data sources") + " holding " +
               plural(total_records(investigation.sources), "record", "records") + ".\n\n";
  }
  for (std::size_t index : targets) {
    const DataSource& source = investigation.sources[index];
    refs.push_back(&source);
    const SourceSummary* summary = nullptr;
    // Summaries are matched by source index and not by position, since some targets may have none.
    // The pointer stays null for those, and summary_section explains why. If an index occurred
    // twice, the later summary would be used.
    for (const SourceSummary& candidate : investigation.summaries) {
      if (candidate.source == index) summary = &candidate;
    }
    out.text += summary_section(source, summary, investigation, agent_mode) + "\n";
    if (summary != nullptr && summary->read) {
      const TableProfile& profile = summary->profile;
      std::string suffix = targets.size() > 1 ? " (" + source.name + ")" : "";
      // Two cards per source means that four fully read sources fill the limit of eight. Later
      // sources still get their text section and their table.
      if (metrics.size() + 2 <= kMaxMetrics) {
        metrics.push_back(metric("Records" + suffix, format_count(profile.rows),
                                 profile.total_rows > profile.rows
                                     ? "of " + format_count(profile.total_rows) + " rows in the file"
                                     : "stored"));
        metrics.push_back(metric("Fields" + suffix, format_count(static_cast<int64_t>(profile.fields.size()))));
      }
      for (const FieldProfile& field : profile.fields) {
        // Figures of single fields are shown only when one source is summarised; with several,
        // equal field names would be hard to tell apart. One source uses two cards for records and
        // fields, which leaves room for six numeric fields.
        if (metrics.size() >= kMaxMetrics || targets.size() > 1) break;
        if (field.is_numeric())
          metrics.push_back(adds_up(field) ? metric("Total " + field.name, format_number(field.sum))
                                           : metric("Average " + field.name, format_number(field_average(field))));
      }
      tables.push_back(fields_table("Fields of " + source.name, profile));
    } else if (metrics.size() < kMaxMetrics) {
      metrics.push_back(metric("Records" + (targets.size() > 1 ? " (" + source.name + ")" : std::string()),
                               format_count(source.record_count), "stored"));
    }
  }
  out.text = trim(out.text);
  // Cards go before tables whatever order the sources were processed in, which is why they were
  // collected separately. The tables are not held to the card limit.
  json components = metrics;
  for (json& table : tables) components.push_back(std::move(table));
  out.rich_response = {
      {"title", targets.size() == 1 ? "Summary of " + investigation.sources[targets[0]].name : "Data summary"},
      {"components", components}};
  out.sources = source_refs(refs);
  return out;
}

ComposedAnswer files(const AgentRequest& request, const Investigation& investigation, bool agent_mode) {
  ComposedAnswer out;
  // Chat mode names the attachments from the request itself, with sizes worked out from the
  // encoded text. No file reports are needed, and the function returns before using them.
  if (!agent_mode) {
    out.text = "You attached ";
    for (std::size_t i = 0; i < request.files.size(); ++i) {
      if (i > 0) out.text += i + 1 == request.files.size() ? " and " : ", ";
      out.text += bold(request.files[i].name) + " (" + size_text(decoded_size(request.files[i].base64)) + ")";
    }
    out.text += ". In Chat mode I don't open attachments; switch to Agent mode and I will read them for you.";
    return out;
  }
  out.text = "## Attached files\n\n";
  json components = json::array();
  for (const FileReport& report : investigation.files) {
    out.text += bold(report.name);
    if (report.kind == "unreadable") {
      out.text += ": I couldn't read it. " + report.problem + "\n\n";
      // An unreadable file gets its reason and nothing else; skipping ahead keeps the size and the
      // counts out of the answer. The other files are still reported.
      continue;
    }
    out.text += " (" + size_text(report.bytes) + ")";
    if (report.kind == "table" && report.profile) {
      const TableProfile& profile = *report.profile;
      out.text += ": " + plural(profile.rows, "row", "rows") + " and " +
                  plural(static_cast<int64_t>(profile.fields.size()), "column", "columns") + ".\n\n" +
                  fields_markdown(profile);
      std::vector<std::string> lines = highlights(profile);
      for (const std::string& line : lines) out.text += "- " + line + "\n";
      out.text += "\n";
      // Tables share this list with the cards, so they count toward the limit here. Each tabular
      // file adds three entries: after two files there are six, the third pair still fits, and
      // from the fourth file on only the table is added.
      if (components.size() + 2 <= kMaxMetrics) {
        components.push_back(metric("Rows in " + report.name, format_count(profile.rows)));
        components.push_back(
            metric("Columns in " + report.name, format_count(static_cast<int64_t>(profile.fields.size()))));
      }
      components.push_back(fields_table("Columns of " + report.name, profile));
    } else if (report.kind == "json") {
      out.text += ": a JSON document with " + plural(report.lines, "top-level entry", "top-level entries") + ".\n\n";
    } else {
      out.text +=
          ": " + plural(report.lines, "line", "lines") + " and " + plural(report.words, "word", "words") + ".\n\n";
    }
  }
  if (request.temporary) out.text += "These files are used for this answer only; nothing was saved.\n";
  out.text = trim(out.text);
  if (!components.empty()) out.rich_response = {{"title", "Attached files"}, {"components", components}};
  return out;
}

// What the stored records say about the fields a question names.
ComposedAnswer field_answer(const Investigation& investigation) {
  ComposedAnswer out;
  json components = json::array();
  std::vector<const DataSource*> refs;
  for (const FieldMatch& match : investigation.field_matches) {
    const DataSource& source = investigation.sources[match.source];
    refs.push_back(&source);
    for (std::size_t index : match.fields) {
      const FieldProfile& field = match.profile.fields[index];
      out.text += "- " + bold(field.name) + " in " + bold(source.name) + " (" +
                  plural(match.profile.rows, "record", "records") + "): " + field_details(field) + ".\n";
      // Room for two cards is required up front because an additive field adds both a total and an
      // average; a price or rate adds only the average. The text line above is written whether or
      // not cards fit.
      if (field.is_numeric() && components.size() + 2 <= kMaxMetrics) {
        if (adds_up(field)) components.push_back(metric("Total " + field.name, format_number(field.sum), source.name));
        components.push_back(metric("Average " + field.name,
                                    format_number(field.sum / static_cast<double>(field.numeric)), source.name));
      }
    }
  }
  // The introduction is put in front of the lines collected so far; the right side is built
  // completely before it replaces out.text. refs.front() needs at least one match, which unknown()
  // checks before calling.
  out.text = "Here is what your stored data says about that:\n\n" + out.text + "\n" +
             "These figures cover the stored records as a whole; ask me to summarise " + refs.front()->name +
             " for the full picture of its fields.";
  if (!components.empty()) out.rich_response = {{"title", "From your data"}, {"components", components}};
  out.sources = source_refs(refs);
  return out;
}

constexpr const char* kSecureEntryText =
    "You will enter any credentials in a secure form, so please never paste them into the chat.";
constexpr const char* kWhichSystemText = "Which system holds the data you want to connect?";

// Chooses between three replies: next steps for an integration that has just been saved, a choice
// of systems when none was recognised, or the setup form for the recognised one. Credentials
// belong in the form, so no branch asks for them in the chat.
ComposedAnswer connect(const Investigation& investigation) {
  ComposedAnswer out;
  const SystemKind* system = investigation.intent.system;
  // A saved configuration wins over a recognised system, so the user is not shown the form again
  // after filling it in. This branch returns early and therefore skips the list of connected
  // sources.
  if (const std::string& saved = investigation.intent.saved_integration; !saved.empty()) {
    out.text = "The configuration of " + bold(saved) +
               " is saved in your workspace's integration settings; I will not repeat any of its credentials.\n\n"
               "The safest next steps:\n\n"
               "1. On the Integrations screen, press **Test** on " +
               saved +
               ". It reads a few sample rows and stores nothing, so a wrong URL or credential shows up harmlessly.\n"
               "2. When the test succeeds, press **Fetch** to store its records; they then appear under Data.\n"
               "3. Come back and ask me to summarise " +
               saved + ".";
    return out;
  }
  if (system == nullptr) {
    out.text = std::string(
                   "I can help you connect a business system so that its records become a data source of this "
                   "workspace. Which system holds the data? Pick it below; for a spreadsheet, attach the CSV "
                   "or Excel file to this chat instead.\n\n") +
               kSecureEntryText;
    // The options come from known_systems(), so a system added there is offered here without a
    // change.
    json options = json::array();
    for (const SystemKind& known : known_systems()) options.push_back(known.label);
    out.interaction = {{"kind", "choice"}, {"question", kWhichSystemText}, {"options", options}};
  } else {
    std::string label = system->label;
    out.text = "Let's connect " + bold(label) +
               ". Enter its connection details in the secure form below: the token URL, the credentials and the "
               "endpoint that returns your records. They go straight into your workspace's integration settings, "
               "never through this conversation. Once it is saved, fetch its data on the Integrations screen and ask "
               "me about it.";
    // Prefills the form with the system's type and grant type plus general defaults for method and
    // response path. The options list is an explicit empty array, because empty braces would
    // become null.
    out.interaction = {{"kind", "integration_setup"},
                       {"question", "Enter the connection details for " + label + "."},
                       {"options", json::array()},
                       {"integration",
                        {{"name", label},
                         {"type", system->type},
                         {"grantType", system->grant_type},
                         {"method", "GET"},
                         {"responsePath", "data"}}}};
  }
  std::vector<std::string> connected;
  for (const DataSource& source : investigation.sources) {
    if (source.category == "connected") connected.push_back(source.name);
  }
  if (!connected.empty()) out.text += "\n\nAlready connected: " + name_list(connected) + ".";
  return out;
}

ComposedAnswer unknown(const Investigation& investigation) {
  // Matched field names allow an answer with real figures even when the question as a whole was
  // not understood. This test also guarantees the non-empty list that field_answer() depends on.
  if (!investigation.field_matches.empty()) return field_answer(investigation);
  ComposedAnswer out;
  out.text = "I can't answer that from your workspace's data.";
  const auto& sources = investigation.sources;
  if (sources.empty()) {
    out.text += std::string(" ") + kNoSourcesText;
  } else {
    out.text += " I can see " + plural(static_cast<int64_t>(sources.size()), "data source", "data sources") + " (" +
                name_list(names_of(sources)) +
                "), and none of them clearly covers this question. Ask me to summarise one of them, or tell me "
                "which source holds the figures you need.";
  }
  return out;
}

}  // namespace

// The builder assigns the whole answer first and the notes are appended to its text afterwards, so
// they appear for every kind of intent. The rich blocks are not changed by the notes.
ComposedAnswer compose_answer(const AgentRequest& request, const WorkspaceSnapshot& workspace,
                              const Investigation& investigation, bool agent_mode) {
  ComposedAnswer out;
  // The switch has no default, which lets the compiler warn when a new intent kind has no case.
  // Such a kind would leave the answer text empty.
  switch (investigation.intent.kind) {
    case IntentKind::kGreeting: out = greeting(workspace, investigation); break;
    case IntentKind::kThanks: out.text = "You're welcome! Ask me about your data whenever you need."; break;
    case IntentKind::kHelp: out = help(workspace, investigation, agent_mode); break;
    case IntentKind::kOverview: out = overview(workspace, investigation); break;
    case IntentKind::kCount: out = count(workspace, investigation); break;
    case IntentKind::kSummarise: out = summarise(workspace, investigation, agent_mode); break;
    case IntentKind::kFiles: out = files(request, investigation, agent_mode); break;
    case IntentKind::kConnect: out = connect(investigation); break;
    case IntentKind::kUnknown: out = unknown(investigation); break;
  }
  // Tells the user that the answer may be thinner because of a setting. The names are joined with
  // commas, and the pronoun follows their number: "it" for one tool, "them" for more.
  if (!investigation.tools_not_allowed.empty()) {
    std::string tools;
    for (const std::string& tool : investigation.tools_not_allowed) tools += (tools.empty() ? "" : ", ") + tool;
    out.text += "\n\n(The agent settings of this workspace switch off " + tools + ", so I answered without " +
                (investigation.tools_not_allowed.size() == 1 ? "it" : "them") + ".)";
  }
  // Kept apart from the note above because the cause differs: these tools were permitted but did
  // not run before the connection closed. Both notes can appear in one answer.
  if (!investigation.tools_cancelled.empty()) {
    std::string tools;
    for (const std::string& tool : investigation.tools_cancelled) tools += (tools.empty() ? "" : ", ") + tool;
    out.text += "\n\n(The connection closed before " + tools + " ran, so this answer leaves " +
                (investigation.tools_cancelled.size() == 1 ? "it" : "them") + " out.)";
  }
  // The sentence is left out for file questions, where the answer describes the attachments
  // themselves.
  if (!request.context.empty() && investigation.intent.kind != IntentKind::kFiles) {
    out.text += "\n\nI also took into account the context you sent with the question.";
  }
  return out;
}

}  // namespace velmora::agent
