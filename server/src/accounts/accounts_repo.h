// Creating an account together with its workspace: the user, the "organisations" document, the
// owner's "user_organisations" membership and the workspace's plan row, in one transaction so a
// crash never leaves an account without the workspace it was promised. Any thread.
#pragma once

#include <optional>
#include <string>

#include "db/store.h"

namespace velmora::accounts {

struct NewAccount {
  std::string user_id;
  std::optional<std::string> organisation_id;  // none when no workspace was asked for
};

struct AccountRequest {
  std::string email;
  std::string name;
  std::string password_hash;
  std::optional<std::string> workspace_name;
  std::string role = "owner";
  std::string plan;  // empty: the server's starting plan, whichever it is when usage is read
};

// Nothing when the e-mail is taken.
std::optional<NewAccount> create_account(const db::Store& store, const AccountRequest& request);
int64_t count_users(const db::Store& store);

}  // namespace velmora::accounts
