// Time in milliseconds since the Unix epoch and its ISO 8601 text. The clock is injectable so
// expiry logic can be tested; the default reads the system clock. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

using Clock = std::function<int64_t()>;  // milliseconds since the epoch
int64_t system_now_ms();

// "2026-12-20T21:30:00.123+00:00": the form the accounts backend writes.
std::string iso8601(int64_t ms);
// "2026-12-20T21:30:00.123Z": the form the client writes.
std::string iso8601_z(int64_t ms);
// Calendar month in UTC, "2026-12".
std::string month_key(int64_t ms);

}  // namespace velmora

namespace velmora {
// Reads "YYYY-MM-DDTHH:MM:SS[.fff][Z|±HH:MM]" (a missing zone is UTC); nothing when malformed.
std::optional<int64_t> parse_iso8601(const std::string& text);
}  // namespace velmora
