// velmora-server: `serve` runs the server, `admin` runs an operator command on a data directory.
#include <iostream>
#include <string>
#include <vector>

#include "app/admin.h"
#include "app/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto help = [](const std::string& a) { return a == "--help" || a == "-h" || a == "help"; };
  if (!args.empty() && help(args[0])) {
    std::cout << velmora::usage_text();
    return 0;
  }
  if (!args.empty() && args[0] == "serve") return velmora::run_serve({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "admin")
    return velmora::admin::run({args.begin() + 1, args.end()}, std::cin, std::cout, std::cerr);
  std::cerr << velmora::usage_text();
  return 2;
}
