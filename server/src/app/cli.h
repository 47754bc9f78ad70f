// The `serve` command: options, start-up, the listening line and clean shutdown on SIGTERM or
// SIGINT. Runs on the main thread.
#pragma once

#include <string>
#include <vector>

namespace velmora {

int run_serve(const std::vector<std::string>& args);
// `velmora-server --help`: every command, every `serve` option and the environment it reads.
std::string usage_text();

}  // namespace velmora
