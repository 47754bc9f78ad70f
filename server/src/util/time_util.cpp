#include "util/time_util.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace velmora {
namespace {

std::tm utc(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

std::string format(int64_t ms, const char* zone) {
  std::tm tm = utc(ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000), zone);
  return buf;
}

}  // namespace

int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso8601(int64_t ms) { return format(ms, "+00:00"); }
std::string iso8601_z(int64_t ms) { return format(ms, "Z"); }

std::string month_key(int64_t ms) {
  std::tm tm = utc(ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  return buf;
}

}  // namespace velmora
