// Reads what a question asks for, against the workspace's data sources: a greeting, an overview
// of the data, a count, a summary of named sources, a look at attached files, or something the
// agent has no data for. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "agent/workspace.h"

namespace velmora::agent {

enum class IntentKind { kGreeting, kThanks, kHelp, kOverview, kCount, kSummarise, kFiles, kConnect, kUnknown };

// A business system the agent can set up as an integration.
struct SystemKind {
  const char* type;        // the integration's `type`
  const char* label;       // how the system is named to the user
  const char* grant_type;  // its default grant
};
const std::vector<SystemKind>& known_systems();

struct Intent {
  IntentKind kind = IntentKind::kUnknown;
  std::vector<std::size_t> targets;    // indexes into the source list, in the order named
  std::string named;                   // what the question names when no source matches it
  bool all_sources = false;            // "summarise all my data"
  const SystemKind* system = nullptr;  // kConnect: the system named, if any
  std::string saved_integration;       // kConnect: the secure form saved this integration
};

Intent read_intent(const std::string& message, const std::vector<DataSource>& sources, bool has_files);

// A follow-up ("how many records does it have?") names no source of its own: when it refers back
// with "it", "this", "them" …, the sources of the conversation's previous answer become its targets.
void apply_follow_up(Intent& intent, const std::string& message, const std::vector<DataSource>& sources,
                     const std::vector<std::string>& previous_sources);

}  // namespace velmora::agent
