#include "app/demo.h"

namespace velmora {

Result<DemoAccount> create_demo_account(ServerContext&) { return DemoAccount{}; }

}  // namespace velmora
