// velmora-server: `serve` runs the server, `admin` runs an operator command on a data directory.
#include <iostream>
#include <string>
#include <vector>

#include "app/admin.h"
#include "app/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "serve") return velmora::run_serve({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "admin") return velmora::admin::run({args.begin() + 1, args.end()}, std::cin, std::cout, std::cerr);
  std::cerr << "usage: velmora-server serve [--data-dir DIR] [--bind ADDR] [--api-port N] [--accounts-port N]\n"
               "                            [--portal-port N] [--web-port N --web-root DIR] [--demo]\n"
               "                            [--allowed-origin ORIGIN]... [--document-create-limit N[/SECONDS]]\n"
               "       velmora-server admin --data-dir DIR <create-user|set-usage|add-insights|provision-knowledge> ...\n";
  return 2;
}
