// Server configuration: listening addresses, data directory, limits and the workspace plans.
// Built once at start from the command line, the environment and the endpoint settings the
// binary was compiled with; read-only afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct Plan {
  std::string name;
  int64_t token_limit;  // 0: no limit
  bool agent_mode;      // false: only single-pass "chat" answers
};

// The operator's notification channels and the daily feed run. Secrets (the SMTP password, the
// bot token) come from a file or the environment, never from the command line.
struct NotificationConfig {
  std::string smtp_host;  // empty: e-mail is not available
  int smtp_port = 587;
  std::string smtp_security = "starttls";  // "starttls", "tls" (implicit) or "none"
  std::string smtp_user;                   // empty: no authentication
  std::string smtp_password;
  std::string smtp_sender;     // the From address
  std::string telegram_token;  // empty: Telegram is not available
  std::string telegram_api_base = "https://api.telegram.org";
  std::string telegram_bot_name;  // shown to users; asked from the Bot API when empty
  int64_t channel_timeout_ms = 10'000;
  int64_t delivery_interval_ms = 30'000;  // how often the delivery log is worked through
  int daily_feed_minute = 6 * 60;         // local time of the daily feed run, minutes after midnight; -1: off

  bool email_available() const { return !smtp_host.empty() && !smtp_sender.empty(); }
  bool telegram_available() const { return !telegram_token.empty(); }
};

// An operator's language model behind an OpenAI-compatible chat-completions endpoint. The key comes
// from a file or VELMORA_MODEL_KEY, never from the command line, and is never logged or stored.
struct ModelConfig {
  std::string endpoint;  // empty: the built-in analyst answers alone
  std::string model;
  std::string key;                   // sent as a Bearer token when set
  int64_t timeout_ms = 60'000;       // one completion request, from connecting to its last byte
  int max_tool_calls = 8;            // per answer
  int64_t max_tokens = 4096;         // completion tokens per answer
  int64_t sql_row_cap = 200;         // rows one read-only query hands back
  int64_t sql_time_limit_ms = 2000;  // one read-only query

  bool configured() const { return !endpoint.empty(); }
};

struct ServerConfig {
  std::string data_dir;
  std::string bind = "127.0.0.1";
  int api_port = 0;
  int accounts_port = 0;
  int portal_port = 0;
  std::optional<int> web_port;  // set only with a web root
  std::string web_root;
  bool demo = false;
  std::vector<std::string> allowed_origins;  // besides velmora://localhost and the web origin

  std::string project_id;
  std::string database_id;
  std::string portal_url;

  std::string recaptcha_secret;  // empty: captcha tokens are not checked
  std::string recaptcha_verify_url = "https://www.google.com/recaptcha/api/siteverify";
  // Accept the desktop shell's pass (the token "desktop", or none in the registration dialogue).
  // Unset: accepted only while no secret is configured, since anyone can send that token.
  std::optional<bool> allow_desktop_captcha;
  bool desktop_captcha_allowed() const { return allow_desktop_captcha.value_or(recaptcha_secret.empty()); }

  size_t api_body_limit = 40u * 1024 * 1024;  // chat attachments travel inline as base64
  size_t accounts_body_limit = 1u * 1024 * 1024;
  int64_t jwt_ttl_ms = 15 * 60 * 1000;
  int64_t session_ttl_ms = 365LL * 24 * 3600 * 1000;
  int login_failures_per_email = 5;
  int login_failures_per_address = 20;
  int64_t login_failure_window_ms = 10 * 60 * 1000;
  // Document creations per user in the window (like the accounts backend's abuse limit); beyond
  // it a create answers 429. 0 turns the limit off. `serve --document-create-limit N[/SECONDS]`.
  int document_creates_per_window = 1200;
  int64_t document_create_window_ms = 60 * 1000;
  int api_threads = 64;
  NotificationConfig notifications;
  ModelConfig model;

  // Integration sync jobs (outbound requests to addresses that users type).
  bool integrations_allow_private = false;  // loopback, private, link-local: off unless the operator says
  bool integrations_allow_http = false;     // plain http besides https
  int64_t integrations_record_cap = 10000;  // records per endpoint and fetch
  int64_t integrations_timeout_ms = 30000;  // a whole outbound request (connecting: at most 10 s)
  // One Test, Fetch or Sync to knowledge in all: every endpoint, page and redirect hop.
  int64_t integrations_call_deadline_ms = 120'000;

  // Knowledge documents one workspace may keep, in bytes of the files uploaded; 0: no limit.
  int64_t knowledge_quota_bytes = 500LL * 1024 * 1024;

  // The job runner of long outbound work: threads, jobs waiting, jobs per workspace.
  size_t job_threads = 8;
  size_t job_queue = 64;
  size_t jobs_per_workspace = 4;

  // Operations: the Prometheus metrics listener (off unless a port is given; loopback unless
  // the operator says otherwise) and how long a stop lets running requests finish.
  std::optional<int> metrics_port;
  std::string metrics_bind = "127.0.0.1";
  int64_t stop_grace_ms = 20000;
  // A file sent whole for analytics: refused past either limit before its table is built.
  int64_t max_import_rows = 5'000'000;
  int64_t max_import_bytes = 1024LL * 1024 * 1024;

  // The plan of workspaces the operator has not put on one (see starting_plan()).
  std::string starting_plan = "free";

  std::string database_path() const { return data_dir + "/velmora.db"; }
};

// The defaults of the compiled endpoint settings (ports, project and database ids), overridden
// by VELMORA_RECAPTCHA_SECRET, VELMORA_RECAPTCHA_VERIFY_URL and VELMORA_ALLOW_DESKTOP_CAPTCHA
// (1 or 0; when unset, the desktop pass is on without a secret and off with one).
ServerConfig default_config();
// $XDG_DATA_HOME/velmora-server, else ~/.local/share/velmora-server.
std::string default_data_dir();

// The plans workspaces may be on: "free" answers in Chat mode only; Agent mode comes with the paid
// plans. An unknown name gets the free plan's allowance and mode.
const std::vector<Plan>& plans();
// The plan of that name; the empty name is the starting plan.
Plan plan_named(const std::string& name);

// The plan a workspace is on until the operator names one (`serve --starting-plan`, default
// "free"). Set once while the server starts, before any request is served; read by any thread.
std::string starting_plan();
void set_starting_plan(const std::string& name);
bool is_plan(const std::string& name);

}  // namespace velmora
