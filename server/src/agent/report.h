// A saved report composed from real queries over one typed table: the period the data covers,
// a summary, metric and table components, insights and recommendations, in the report body the
// reports screen turns into Markdown. Each figure comes from one query of the query engine.
// Borrows the database for the call; one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/typed_tables.h"
#include "db/database.h"

namespace velmora::agent {

struct ReportDraft {
  std::string title;
  std::string period;
  nlohmann::json body;               // {title, period, summary, components, insights, recommendations}
  std::vector<std::string> queries;  // the statements it ran, as the user reads them
};

// Nothing when the table has nothing to report on (no rows, or no number and no date column).
std::optional<ReportDraft> build_report(db::Database& database, const data::TypedTable& table);

}  // namespace velmora::agent
