#include "app/demo.h"

#include "accounts/accounts_repo.h"
#include "auth/passwords.h"
#include "util/crypto.h"

namespace velmora {

Result<DemoAccount> create_demo_account(ServerContext& ctx) {
  if (accounts::count_users(ctx.store) > 0) return DemoAccount{};
  DemoAccount demo{"demo@velmora.local", crypto::base64url_encode(crypto::random_bytes(12))};
  accounts::AccountRequest r{demo.email, "Demo User", auth::hash_password(demo.password),
                             std::string("Demo Workspace")};
  r.plan = "pro";  // the demo shows Agent mode, which the free plan leaves out
  if (!accounts::create_account(ctx.store, r)) return Error{"the demo account exists already"};
  return demo;
}

}  // namespace velmora
