// A workspace's plan, its token allowance and the monthly token ledger.
// Every function acquires its own connection; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/store.h"

namespace velmora::usage {

struct UsageRecord {
  std::string organisation_id;
  std::string plan;
  int64_t tokens_used = 0;  // this calendar month (UTC)
  int64_t token_limit = 0;  // 0: no limit
  double percentage = 0;
  bool throttled = false;
  bool agent_mode = true;
};

// Adds `tokens` to the current month of the workspace's ledger.
void add_usage(const db::Store& store, const std::string& organisation_id, int64_t tokens);
// The workspace's usage this month; a workspace the operator has not put on a plan (no plan row,
// or an empty plan) is on the starting plan.
UsageRecord usage_for(const db::Store& store, const std::string& organisation_id);

struct PlanChange {
  std::optional<std::string> plan;
  std::optional<int64_t> token_limit;
  std::optional<int64_t> tokens_used;  // replaces this month's ledger value
  std::optional<bool> throttled;
};
UsageRecord set_usage(const db::Store& store, const std::string& organisation_id, const PlanChange& change);

}  // namespace velmora::usage
