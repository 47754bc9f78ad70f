/*
 * Assembles the default configuration from compiled endpoints and environment variables, and
 * resolves plan names to allowances. The plan table is fixed, while the starting plan is a
 * process-wide value behind a mutex that plan_named consults for an empty name.
 */
#include "config/config.h"

#include <cstdlib>
#include <mutex>

#include "velmora/endpoints.h"

namespace velmora {

ServerConfig default_config() {
  ServerConfig c;
  c.data_dir = default_data_dir();
  c.api_port = endpoints::kApi.port;
  c.accounts_port = endpoints::kAccounts.port;
  c.portal_port = endpoints::kPortal.port;
  c.project_id = endpoints::kAppwriteProjectId;
  c.database_id = endpoints::kAppwriteDatabaseId;
  c.portal_url = endpoints::kPortalUrl;
  if (const char* s = std::getenv("VELMORA_RECAPTCHA_SECRET")) c.recaptcha_secret = s;
  if (const char* s = std::getenv("VELMORA_RECAPTCHA_VERIFY_URL"); s && *s) c.recaptcha_verify_url = s;
  // Values other than "0" and "false" switch the pass on. Unset or empty leaves the option without
  // a value, so the presence of a secret decides.
  if (const char* s = std::getenv("VELMORA_ALLOW_DESKTOP_CAPTCHA"); s && *s)
    c.allow_desktop_captcha = !(std::string(s) == "0" || std::string(s) == "false");
  return c;
}

// An empty XDG_DATA_HOME counts as unset; without HOME the path starts at the current directory.
std::string default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::string(xdg) + "/velmora-server";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/velmora-server";
}

// The free plan must stay first, because plan_named takes front() as its fallback.
const std::vector<Plan>& plans() {
  static const std::vector<Plan> kPlans = {
      {"free", 100000, false},
      {"lite", 50000, true},
      {"pro", 2000000, true},
      {"enterprise", 0, true},
  };
  return kPlans;
}

namespace {

std::mutex starting_mutex;
std::string starting_name = "free";

}  // namespace

std::string starting_plan() {
  std::lock_guard lock(starting_mutex);
  return starting_name;
}

void set_starting_plan(const std::string& name) {
  std::lock_guard lock(starting_mutex);
  starting_name = name;
}

bool is_plan(const std::string& name) {
  for (const Plan& p : plans())
    if (p.name == name) return true;
  return false;
}

// An unknown name is kept in the result: "gold" gives the name "gold" with a limit of 100000 and
// no agent mode.
Plan plan_named(const std::string& name) {
  const std::string wanted = name.empty() ? starting_plan() : name;
  for (const Plan& p : plans())
    if (p.name == wanted) return p;
  const Plan& free = plans().front();
  return Plan{wanted, free.token_limit, free.agent_mode};
}

}  // namespace velmora
