/*
 * Prints on the error stream that admin is unavailable and returns 2.
 */
#include "admin/admin.h"

#include <ostream>

namespace velmora::admin {

int run(const std::vector<std::string>&, std::istream&, std::ostream&, std::ostream& err) {
  err << "admin: not available yet\n";
  return 2;
}

}  // namespace velmora::admin
