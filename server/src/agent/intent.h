// Reads what a question asks for, against the workspace's data sources: a greeting, an overview
// of the data, a count, a summary of named sources, a look at attached files, or something the
// agent has no data for. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "agent/workspace.h"

namespace velmora::agent {

enum class IntentKind { kGreeting, kThanks, kHelp, kOverview, kCount, kSummarise, kFiles, kUnknown };

struct Intent {
  IntentKind kind = IntentKind::kUnknown;
  std::vector<std::size_t> targets;  // indexes into the source list, in the order named
  std::string named;                 // what the question names when no source matches it
  bool all_sources = false;          // "summarise all my data"
};

Intent read_intent(const std::string& message, const std::vector<DataSource>& sources, bool has_files);

}  // namespace velmora::agent
