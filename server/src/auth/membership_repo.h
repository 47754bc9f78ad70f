// Workspace memberships: the user_organisations documents that every authorisation decision
// reads. Read-only here; memberships are written as documents by the accounts room. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/store.h"

namespace velmora::repo {

bool is_member(const db::Store& store, const std::string& user_id, const std::string& organisation_id);
// The strongest role among the user's memberships of the workspace ("owner", then "admin", then
// "member", then anything else; the oldest of equals), if any.
std::optional<std::string> member_role(const db::Store& store, const std::string& user_id,
                                       const std::string& organisation_id);
// The user's workspaces, oldest membership first; the first is the user's workspace.
std::vector<std::string> organisations_of(const db::Store& store, const std::string& user_id);
// True when some membership of the workspace exists already.
bool has_members(const db::Store& store, const std::string& organisation_id);

}  // namespace velmora::repo
