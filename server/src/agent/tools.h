// The agent's tools. Each one looks at one part of the workspace (or at the attached files),
// records what it saw in the investigation and reports the findings it made. The agent decides
// which tools run; the answer is written from the investigation afterwards. Single thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/intent.h"
#include "agent/profile.h"
#include "agent/workspace.h"

namespace velmora::agent {

struct Finding {
  std::string title;
  std::string severity;  // "info", "warning"
  std::string detail;
};

struct FileReport {
  std::string name;
  std::string mime_type;
  int64_t bytes = 0;
  std::string kind;  // "table", "text", "json", "unreadable"
  std::optional<TableProfile> profile;
  int64_t lines = 0;
  int64_t words = 0;
  std::string problem;  // why it could not be read
};

struct SourceSummary {
  std::size_t source = 0;  // index into Investigation::sources
  bool read = false;       // records were read and profiled
  TableProfile profile;
  std::string problem;  // why nothing was read
};

// Fields of a stored source whose names the question uses ("revenue" → the field Revenue).
struct FieldMatch {
  std::size_t source = 0;           // index into Investigation::sources
  TableProfile profile;             // of the records read
  std::vector<std::size_t> fields;  // indexes into profile.fields
};

// Everything the tools have seen so far for one request.
struct Investigation {
  std::vector<DataSource> sources;
  Intent intent;
  bool listed = false;
  bool counted = false;
  std::vector<SourceSummary> summaries;
  std::vector<FileReport> files;
  std::vector<FieldMatch> field_matches;
  std::vector<std::string> tools_not_allowed;  // tools agent_settings switched off
  bool budget_exhausted = false;               // maxIterations stopped the plan
  std::vector<std::string> tools_cancelled;    // planned, not run: the reader left first
};

struct ToolRun {
  bool ok = true;
  std::string error;
  std::string summary;  // one line: what the tool found
  std::vector<Finding> findings;
};

// Most stored records read to profile one source.
inline constexpr int kProfileRecordLimit = 1000;

ToolRun run_list_sources(Investigation& investigation);
ToolRun run_count_records(Investigation& investigation);
ToolRun run_summarise_source(Investigation& investigation, std::size_t source, const WorkspaceSnapshot& workspace);
ToolRun run_inspect_files(Investigation& investigation, const std::vector<FileAttachment>& files);
// Reads the stored records of every enabled source and keeps the fields the question names.
ToolRun run_find_fields(Investigation& investigation, const std::string& question, const WorkspaceSnapshot& workspace);

}  // namespace velmora::agent
