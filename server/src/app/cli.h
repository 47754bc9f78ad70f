// The `serve` command: options, start-up, the listening line and clean shutdown on SIGTERM or
// SIGINT. Runs on the main thread.
#pragma once

#include <string>
#include <vector>

namespace velmora {

int run_serve(const std::vector<std::string>& args);

}  // namespace velmora
