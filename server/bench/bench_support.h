// Shared by the load generators: latency percentiles and signing the benchmark user in through
// the accounts backend (session, then account id and a service token). Header-only.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bench {

// Sorts its own copy, so the caller's samples keep their order, and rounds to the nearest rank.
// Ten samples at p = 0.5 give 0.5 * 9 + 0.5 = 5, the sixth smallest; p = 1.0 gives the maximum,
// and no samples give 0.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct BenchUser {
  std::string user_id;
  std::string jwt;
};

// Yields nothing when a request gets no answer or a status other than 201, 200 and 201 in turn.
inline std::optional<BenchUser> sign_in(int accounts_port, const std::string& project, const std::string& email,
                                        const std::string& password) {
  using nlohmann::json;
  httplib::Client v1("127.0.0.1", accounts_port);
  httplib::Headers h{{"X-Appwrite-Project", project}};
  auto session = v1.Post("/v1/account/sessions/email", h, json{{"email", email}, {"password", password}}.dump(),
                         "application/json");
  if (!session || session->status != 201) return std::nullopt;
  // Carries the session into the next two requests, so it must be added before them.
  h.emplace("X-Fallback-Cookies", session->get_header_value("X-Fallback-Cookies"));
  auto account = v1.Get("/v1/account", h);
  auto token = v1.Post("/v1/account/jwts", h, "{}", "application/json");
  if (!account || !token || account->status != 200 || token->status != 201) return std::nullopt;
  return BenchUser{json::parse(account->body)["$id"], json::parse(token->body)["jwt"]};
}

}  // namespace velmora::bench
