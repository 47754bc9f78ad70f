// Saved reports: what the analyst writes while it works in the chat, kept per user (and the
// workspace it was written for), listed newest first and deleted by their owner only. The body
// is a JSON object (the structured report the client turns into Markdown) or Markdown text.
// Any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/store.h"
#include "velmora/result.h"

namespace velmora::reports {

struct NewReport {
  std::string user_id;
  std::string organisation_id;  // empty: not tied to a workspace
  std::string title;            // empty: the body's own `title`, else "Velmora report"
  std::string period;           // empty: the body's own `period`
  nlohmann::json body;          // a JSON object, or a string of Markdown
};

struct Report {
  std::string id;
  std::string user_id;
  std::string organisation_id;
  std::string title;
  std::string period;
  nlohmann::json body;
  int64_t created_at = 0;  // ms since the epoch
};

// Stores one report and returns it with its new id. Fails when the user id is empty or the
// body is neither an object nor a string.
Result<Report> save_report(const db::Store& store, const NewReport& report);

// The user's reports, newest first; with a workspace, those written for it (or for none).
std::vector<Report> list_reports(const db::Store& store, const std::string& user_id,
                                 const std::optional<std::string>& organisation_id, int64_t limit);

// False when the user has no report with that id (another user's report included).
bool delete_report(const db::Store& store, const std::string& user_id, const std::string& id);

// The report as a document of GET /reports.
nlohmann::json report_document(const Report& report);

}  // namespace velmora::reports
