// `velmora-server admin --data-dir DIR <command> [options]`: operator commands on a data
// directory, safe while a server runs on it (SQLite WAL and busy waits). Prints JSON on stdout;
// returns the process exit code, with the reason on stderr when non-zero.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace velmora::admin {

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace velmora::admin
