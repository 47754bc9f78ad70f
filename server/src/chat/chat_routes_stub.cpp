// Placeholder until the agent and conversation endpoints land; registers nothing, so those paths
// answer 404 with a JSON error like every endpoint not built yet.
#include "chat/chat_routes.h"

namespace velmora {

void register_chat_routes(httplib::Server&, ServerContext&) {}

}  // namespace velmora
