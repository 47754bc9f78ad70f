/*
 * Converts between milliseconds since the Unix epoch and ISO 8601 text. The writers take their
 * calendar fields from utc() and differ in the zone suffix or in how much they print;
 * parse_iso8601 goes the other way and subtracts a zone offset to get back to UTC.
 */
#include "util/time_util.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace velmora {
namespace {

std::tm utc(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // gmtime_r fills the caller's struct, so threads do not share a static result as they would with
  // gmtime.
  gmtime_r(&secs, &tm);
  return tm;
}

std::string format(int64_t ms, const char* zone) {
  std::tm tm = utc(ms);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000), zone);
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
  char buf[32];  // room for any int the compiler assumes, though years have four digits
  std::snprintf(buf, sizeof buf, "%04d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  return buf;
}

}  // namespace velmora

namespace velmora {

std::optional<int64_t> parse_iso8601(const std::string& text) {
  int y, mo, d, h, mi, s, consumed = 0;
  // %n stores how many characters were read, which is where a fraction or zone starts; it does not
  // count towards the six.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6)
    return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  size_t pos = static_cast<size_t>(consumed);
  int64_t ms = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Digits after the third are read but dropped: .123456 gives 123, while .5 is scaled to 500
      // below.
      if (digits < 3) ms = ms * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < 3; ++i) ms *= 10;
  }
  int64_t offset_min = 0;
  if (pos < text.size()) {
    if (text[pos] == 'Z' && pos + 1 == text.size()) {
    } else if ((text[pos] == '+' || text[pos] == '-') && text.size() - pos == 6 && text[pos + 3] == ':') {
      int oh = std::atoi(text.substr(pos + 1, 2).c_str());
      int om = std::atoi(text.substr(pos + 4, 2).c_str());
      offset_min = (oh * 60 + om) * (text[pos] == '+' ? 1 : -1);
    } else {
      return std::nullopt;
    }
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // 21:30 at +02:00 has an offset of 120 minutes, so 7200 seconds come off and the result is 19:30
  // UTC.
  int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset_min * 60;
  return secs * 1000 + ms;
}

}  // namespace velmora
