// --demo: on a data directory without accounts, one demo user with a workspace and a generated
// password, which the caller prints once. Nothing is built in.
#pragma once

#include <string>

#include "http/server_context.h"
#include "velmora/result.h"

namespace velmora {

struct DemoAccount {
  std::string email;  // empty when accounts existed already and nothing was created
  std::string password;
};

Result<DemoAccount> create_demo_account(ServerContext& ctx);

}  // namespace velmora
