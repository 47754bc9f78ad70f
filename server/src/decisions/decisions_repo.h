// The decision state of each conversation, kept per user: a user reaches only
// the rows they wrote. Each function acquires its own connection; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "db/store.h"

namespace velmora::decisions {

std::optional<nlohmann::json> load_state(const db::Store &store, const std::string &user_id,
                                         const std::string &conversation_id);
void save_state(const db::Store &store, const std::string &user_id, const std::string &conversation_id,
                const nlohmann::json &state);

}  // namespace velmora::decisions
