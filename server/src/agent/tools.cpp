/*
 * Each run_ function performs one tool against the shared Investigation and returns a ToolRun
 * holding a one-line summary, the findings and, on failure, an error text. investigation.sources
 * has to be filled first, because the source tools walk it and store positions in it; reordering
 * that list later would make the stored summaries and field matches point at the wrong source.
 * Attached files take a separate path: they are decoded, sorted into table, JSON or text, and kept
 * as reports. Tables from files and from stored records end in the same profile type, so the check
 * for mostly empty fields serves both.
 */
#include "agent/tools.h"

#include <algorithm>

#include "agent/text.h"
#include "util/base64.h"
#include "util/json_parse.h"

namespace velmora::agent {

namespace {

// A field filled in fewer than this share of the records is worth mentioning.
constexpr double kSparseFieldShare = 0.5;
// The limit applies to one table at a time, so a request covering several sources or files can
// report more than three in total.
constexpr std::size_t kMaxSparseFindings = 3;

// Only the part after the last dot counts: "Q1.final.CSV" gives "csv", while "README" and "notes."
// both give an empty string.
std::string extension_of(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return "";
  return to_lower(name.substr(dot + 1));
}

// Searching backwards from position 0 can only match at the start, which makes this a prefix test;
// "text/plain; charset=utf-8" passes as well.
bool is_text_mime(const std::string& mime) { return mime.rfind("text/", 0) == 0; }

// A JSON list of objects as rows, one at a time; nothing when any entry is not an object.
std::optional<TableProfile> profile_json_array(const nlohmann::json& value) {
  // An empty list is turned away here, so the caller reports it as JSON with 0 entries instead of
  // as a table without fields.
  if (!value.is_array() || value.empty()) return std::nullopt;
  // The whole list is checked before the first row is added, so a mixed list such as [{"a":1}, 2]
  // never yields a partial profile.
  for (const auto& item : value)
    if (!item.is_object()) return std::nullopt;
  ProfileBuilder builder;
  std::map<std::string, std::string> row;
  for (const auto& item : value) {
    // The map is reused between rows; without clearing it, a key absent from this object would
    // keep the value of the previous one.
    row.clear();
    // Strings go in without their JSON quotes, while other values go in as JSON text: 42 becomes
    // "42" and a nested list becomes its serialised form.
    for (const auto& [key, cell] : item.items()) row[key] = cell.is_string() ? cell.get<std::string>() : cell.dump();
    builder.add(row);
  }
  return std::move(builder).finish();
}

// Takes the first sparse fields in profile order, not the emptiest ones. With 10 records the
// threshold is 5, so a field filled in 4 is reported and one filled in 5 is not.
void add_sparse_findings(const std::string& owner, const TableProfile& profile, ToolRun& run) {
  std::size_t added = 0;
  for (const FieldProfile& field : profile.fields) {
    if (added == kMaxSparseFindings || profile.rows == 0) break;
    if (static_cast<double>(field.filled) >= kSparseFieldShare * static_cast<double>(profile.rows)) continue;
    run.findings.push_back({"\"" + field.name + "\" is mostly empty in " + owner, "info",
                            field.name + " is filled in " + format_count(field.filled) + " of " +
                                plural(profile.rows, "record", "records") + "."});
    ++added;
  }
}

// Chooses a reader from the extension or the MIME type, and the order of the branches matters:
// "text/csv" also begins with "text/", so the table branch has to come before the plain-text one.
// Every path returns a report, and a failure additionally leaves a finding in the run.
FileReport inspect_one(const FileAttachment& file, ToolRun& run) {
  FileReport report;
  report.name = file.name.empty() ? "unnamed file" : file.name;
  report.mime_type = file.mime_type.empty() ? "application/octet-stream" : file.mime_type;
  // Fills in the captured report and returns a copy of it, so a caller can simply return the
  // result. The problem text is copied into the report before it is moved into the finding;
  // swapping those steps would leave the report's text moved-from.
  auto fail = [&](std::string problem, std::string severity) {
    report.kind = "unreadable";
    report.problem = problem;
    run.findings.push_back({"Could not read " + report.name, std::move(severity), std::move(problem)});
    return report;
  };
  std::optional<std::string> content = decode_base64(file.base64);
  if (!content) return fail("Its content did not arrive as valid base64.", "warning");
  report.bytes = static_cast<int64_t>(content->size());
  // Stopping here on empty content also protects the text branch, which calls back() on the
  // content and needs at least one byte.
  if (content->empty()) return fail("The file is empty.", "warning");

  std::string extension = extension_of(report.name);
  const std::string& mime = report.mime_type;
  if (extension == "csv" || extension == "tsv" || mime == "text/csv" || mime == "text/tab-separated-values") {
    // Profiled row by row: a large attachment costs its text and the profile, never its rows as objects.
    std::vector<std::string> headers;
    std::optional<TableProfile> profile = profile_csv(*content, headers);
    if (!profile || headers.empty()) return fail("No header line was found.", "warning");
    report.kind = "table";
    report.profile.emplace(std::move(*profile));
    if (report.profile->rows == 0) {
      run.findings.push_back({report.name + " has no data rows", "warning", "Only a header line was found."});
    }
    add_sparse_findings(report.name, *report.profile, run);
    return report;
  }
  if (extension == "json" || mime == "application/json") {
    util::ParsedJson parsed = util::parse_json(*content);
    // Tested ahead of the general failure so that excessive nesting gets its own message instead
    // of "not valid JSON".
    if (parsed.problem == util::JsonProblem::kTooDeep) return fail(util::too_deep_message("Its JSON") + ".", "warning");
    if (!parsed.ok()) return fail("It is not valid JSON.", "warning");
    nlohmann::json& value = parsed.value;
    if (std::optional<TableProfile> profile = profile_json_array(value)) {
      report.kind = "table";
      report.profile = std::move(profile);
      add_sparse_findings(report.name, *report.profile, run);
    } else {
      report.kind = "json";
      // For JSON that is not a table this field holds the number of top-level entries: [1,2,3]
      // gives 3, an object gives its member count, and a lone string or number gives 1.
      report.lines = value.is_array() || value.is_object() ? static_cast<int64_t>(value.size()) : 1;
    }
    return report;
  }
  if (extension == "txt" || extension == "md" || extension == "log" || is_text_mime(mime)) {
    report.kind = "text";
    // A last line without a newline still counts: "a\nb" has one newline plus one, giving 2, and
    // "a\nb\n" has two newlines plus zero, also 2.
    report.lines =
        static_cast<int64_t>(std::count(content->begin(), content->end(), '\n')) + (content->back() == '\n' ? 0 : 1);
    report.words = static_cast<int64_t>(words_of(*content).size());
    return report;
  }
  // The MIME type stands in when the name has no extension, so the message still says which kind
  // of file was turned down.
  std::string what = extension.empty() ? report.mime_type : "." + extension;
  return fail("I can only read CSV, JSON and plain-text files here; " + what +
                  " files need to be imported as a data source or uploaded as knowledge first.",
              "info");
}

// Callers must check that workspace.read_records is set before coming here, because calling an
// empty std::function throws.
std::vector<StoredRecord> read_source(const DataSource& source, const WorkspaceSnapshot& workspace) {
  std::vector<StoredRecord> records;
  for (const auto& [integration_id, endpoint_id] : source.record_keys) {
    // The record limit is shared by all keys of the source: if the first key yields 700 records,
    // the second is asked for at most 300, and later keys are skipped once no room is left.
    int room = kProfileRecordLimit - static_cast<int>(records.size());
    if (room <= 0) break;
    std::vector<StoredRecord> part = workspace.read_records(integration_id, endpoint_id, room);
    std::move(part.begin(), part.end(), std::back_inserter(records));
  }
  return records;
}

// "Revenues" and "revenue" are one word to a reader.
std::string singular(const std::string& word) {
  // Crude on purpose-neutral grounds: "orders" becomes "order", "address" stays because of its
  // double s, and "gas" is too short to change. "status" turns into "statu", which does no harm as
  // long as both sides of a comparison pass through here.
  if (word.size() > 3 && word.back() == 's' && word[word.size() - 2] != 's') return word.substr(0, word.size() - 1);
  return word;
}

// Word order and distance do not matter: the field "Order Date" is matched by "date of the last
// orders", since both of its words occur there once plurals are reduced.
bool field_is_named(const std::string& field, const std::vector<std::string>& question_words) {
  std::vector<std::string> parts = words_of(field);
  // A name made only of punctuation has no words; without this test it would pass the loop
  // untouched and match every question.
  if (parts.empty()) return false;
  // Every word of the field name must appear in the question, so "order id" is not matched by
  // "order" alone; one-letter and bookkeeping names never match.
  for (const std::string& part : parts) {
    // One short part rejects the whole name, so "order id" is not matched even when the question
    // contains both words.
    if (part.size() < 3) return false;
    bool found = std::any_of(question_words.begin(), question_words.end(),
                             [&](const std::string& word) { return singular(word) == singular(part); });
    if (!found) return false;
  }
  return true;
}

}  // namespace

// An empty workspace is a successful run with an "info" finding, not an error; ok stays true on
// every path.
ToolRun run_list_sources(Investigation& investigation) {
  ToolRun run;
  investigation.listed = true;
  const auto& sources = investigation.sources;
  run.summary = "Found " + plural(static_cast<int64_t>(sources.size()), "data source", "data sources");
  if (sources.empty()) {
    run.findings.push_back(
        {"No data sources yet", "info", "The workspace has no imported files or connected integrations."});
  }
  for (const DataSource& source : sources) {
    if (source.status == "error") {
      run.findings.push_back(
          {"Last sync of " + source.name + " failed", "warning", "Its stored records may be out of date."});
    } else if (source.status == "disabled") {
      run.findings.push_back({source.name + " is disabled", "info", "The agent may not query it until it is enabled."});
    }
  }
  return run;
}

// Adds up the counts already held by the sources and reads no records, so it works without a
// record reader.
ToolRun run_count_records(Investigation& investigation) {
  ToolRun run;
  investigation.counted = true;
  int64_t total = 0;
  for (const DataSource& source : investigation.sources) {
    total += source.record_count;
    // A disabled source still adds to the total, but its lack of records is not reported as a
    // warning.
    if (source.record_count == 0 && source.status != "disabled") {
      run.findings.push_back(
          {"No records stored for " + source.name, "warning",
           source.status == "pending" ? "It has never been synced." : "Nothing has been imported or synced into it."});
    }
  }
  run.summary = "Counted " + plural(total, "record", "records") + " in " +
                plural(static_cast<int64_t>(investigation.sources.size()), "source", "sources");
  return run;
}

// Adds one summary to the investigation whichever branch is taken, so a source that was not read
// still carries its reason in problem. Disabled and empty sources leave ok true; only a failed
// read sets it to false. An index out of range makes at() throw before anything is added.
ToolRun run_summarise_source(Investigation& investigation, std::size_t index, const WorkspaceSnapshot& workspace) {
  ToolRun run;
  SourceSummary summary;
  summary.source = index;
  const DataSource& source = investigation.sources.at(index);
  if (source.status == "disabled") {
    summary.problem = "disabled";
    run.summary = source.name + " is disabled; not queried";
  } else if (source.record_count == 0) {
    summary.problem = "empty";
    run.summary = source.name + " has no stored records";
    run.findings.push_back(
        {"No records stored for " + source.name, "warning", "Nothing has been imported or synced into it."});
  } else if (!workspace.read_records) {
    run.ok = false;
    run.error = "Stored records cannot be read";
    summary.problem = "unreadable";
  } else {
    std::vector<StoredRecord> records = read_source(source, workspace);
    // The source claims a positive record count at this point, so an empty result is treated as a
    // failed read and not as an empty source.
    if (records.empty()) {
      run.ok = false;
      run.error = "No stored records could be read";
      summary.problem = "unreadable";
    } else {
      summary.read = true;
      summary.profile = profile_records(records);
      const TableProfile& profile = summary.profile;
      run.summary = "Profiled " + plural(profile.rows, "record", "records") + " and " +
                    plural(static_cast<int64_t>(profile.fields.size()), "field", "fields") + " of " + source.name;
      if (profile.truncated) {
        run.findings.push_back({"Only part of " + source.name + " is stored", "info",
                                format_count(profile.rows) + " of " + format_count(profile.total_rows) +
                                    " rows are stored; figures cover the stored rows."});
      }
      add_sparse_findings(source.name, profile, run);
    }
  }
  // The summary is moved only after the findings are written, because the profile reference used
  // above points into it.
  investigation.summaries.push_back(std::move(summary));
  return run;
}

ToolRun run_inspect_files(Investigation& investigation, const std::vector<FileAttachment>& files) {
  ToolRun run;
  int64_t readable = 0;
  for (const FileAttachment& file : files) {
    FileReport report = inspect_one(file, run);
    if (report.kind != "unreadable") ++readable;
    investigation.files.push_back(std::move(report));
  }
  run.summary = "Read " + format_count(readable) + " of " + plural(static_cast<int64_t>(files.size()), "file", "files");
  // One readable file is enough for success, and so is having no files at all: with 1 of 2
  // readable the run is ok, with 0 of 2 it fails.
  run.ok = readable > 0 || files.empty();
  if (!run.ok) run.error = "None of the attached files could be read";
  return run;
}

// Profiles each source that is enabled and has records, and keeps the profile only where at least
// one field name matches. Without a record reader it returns before touching the investigation.
ToolRun run_find_fields(Investigation& investigation, const std::string& question, const WorkspaceSnapshot& workspace) {
  ToolRun run;
  if (!workspace.read_records) {
    run.ok = false;
    run.error = "Stored records cannot be read";
    return run;
  }
  std::vector<std::string> words = words_of(question);
  int64_t searched = 0;
  for (std::size_t i = 0; i < investigation.sources.size(); ++i) {
    const DataSource& source = investigation.sources[i];
    if (source.status == "disabled" || source.record_count == 0) continue;
    ++searched;
    FieldMatch match;
    match.source = i;
    match.profile = profile_records(read_source(source, workspace));
    for (std::size_t f = 0; f < match.profile.fields.size(); ++f) {
      // Positions are stored instead of names, so they are only meaningful together with the
      // profile kept in the same match.
      if (field_is_named(match.profile.fields[f].name, words)) match.fields.push_back(f);
    }
    if (!match.fields.empty()) investigation.field_matches.push_back(std::move(match));
  }
  int64_t found = 0;
  for (const FieldMatch& match : investigation.field_matches) found += static_cast<int64_t>(match.fields.size());
  // The two numbers count different things: two matching fields in one of three searched sources
  // read as "Found 2 matching fields in 3 sources".
  run.summary =
      "Found " + plural(found, "matching field", "matching fields") + " in " + plural(searched, "source", "sources");
  return run;
}

}  // namespace velmora::agent
