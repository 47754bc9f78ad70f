// velmora-server: `serve` runs the server, `admin` runs an operator command on a data directory.
#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/admin.h"
#include "app/cli.h"

int main(int argc, char** argv) {
  // Blocks of a megabyte or more (request bodies of file uploads, a build's batches) are mapped
  // and given back when freed. Left to itself, the allocator raises this threshold after the
  // first such block is freed and later ones stay in the threads' heaps, so a long upload served
  // by many threads kept several times the file's size.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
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
