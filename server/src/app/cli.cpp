/*
 * Turns the arguments of serve into a ServerConfig, runs the server until a stop signal, and holds
 * the program's help text. parse_serve() starts from the defaults, lays the environment over them
 * and then the flags; flags it does not know itself go in turn to helpers that return false when a
 * flag is not theirs. run_serve() then works in a fixed order: block the signals, lock the data
 * directory, open the context, start the server, wait, stop. A configuration error exits with 2, a
 * failure to start with 1, and a stop by signal with 0.
 */
#include "app/cli.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/demo.h"
#include "app/server.h"
#include "config/config.h"
#include "ops/data_dir_lock.h"

namespace velmora {
namespace {

// Port 0 is accepted and 65535 is the highest. Text that stoi rejects leaves port at -1, and a
// partly numeric value such as 80x is caught because only 2 of its 3 characters were used.
int parse_port(const std::string& flag, const std::string& value) {
  size_t used = 0;
  int port = -1;
  try {
    port = std::stoi(value, &used);
  } catch (const std::exception&) {
  }
  if (used != value.size() || port < 0 || port > 65535) throw std::invalid_argument(flag + ": not a port: " + value);
  return port;
}

// Checked like a port, but from 1 upwards and with no upper bound besides the range of long long.
// Zero is refused, so it cannot be used to mean no limit.
int64_t parse_count(const std::string& flag, const std::string& value) {
  size_t used = 0;
  long long n = -1;
  try {
    n = std::stoll(value, &used);
  } catch (const std::exception&) {
  }
  if (used != value.size() || n < 1) throw std::invalid_argument(flag + ": not a positive number: " + value);
  return n;
}

// Reads the whole file and cuts line ends only from its end, so a file saved with a final newline
// gives the bare secret: abc followed by CR LF becomes abc. Spaces and inner line breaks are kept.
std::string read_secret_file(const std::string& flag, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(flag + ": cannot read " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// HH:MM in local time, or "off".
int parse_daily_time(const std::string& flag, const std::string& value) {
  // -1 stands for off and cannot be mistaken for a time, as real times give 0 to 1439.
  if (value == "off") return -1;
  int h = -1, m = -1;
  char extra = 0;
  // Exactly two conversions must succeed. The %c is there to catch a tail: 06:30x gives three and
  // is refused, and so is 06:30 with a space after it.
  if (std::sscanf(value.c_str(), "%d:%d%c", &h, &m, &extra) != 2 || h < 0 || h > 23 || m < 0 || m > 59)
    throw std::invalid_argument(flag + ": not a time of day (HH:MM or off): " + value);
  // Minutes since midnight: 06:30 becomes 6 * 60 + 30 = 390.
  return h * 60 + m;
}

// The notification channels: flags for the addresses, files or the environment for the secrets.
bool parse_notification_flag(const std::string& a, const std::function<std::string()>& value, NotificationConfig& n) {
  // value() is called only in the branch that matches, because for a command line it consumes the
  // next argument; a call before the flag is known would swallow one that belongs to another
  // option. parse_serve() also passes environment settings through here, with a value() that just
  // returns the variable's text.
  if (a == "--smtp-host")
    n.smtp_host = value();
  else if (a == "--smtp-port")
    n.smtp_port = parse_port(a, value());
  else if (a == "--smtp-security") {
    n.smtp_security = value();
    if (n.smtp_security != "starttls" && n.smtp_security != "tls" && n.smtp_security != "none")
      throw std::invalid_argument(a + ": starttls, tls or none");
  } else if (a == "--smtp-user")
    n.smtp_user = value();
  else if (a == "--smtp-sender")
    n.smtp_sender = value();
  else if (a == "--smtp-password-file")
    n.smtp_password = read_secret_file(a, value());
  else if (a == "--telegram-token-file")
    n.telegram_token = read_secret_file(a, value());
  else if (a == "--telegram-api-base")
    n.telegram_api_base = value();
  else if (a == "--telegram-bot-name")
    n.telegram_bot_name = value();
  else if (a == "--daily-feed-time")
    n.daily_feed_minute = parse_daily_time(a, value());
  else if (a == "--delivery-interval-ms") {
    // Kept in a variable because strtoll leaves end pointing into this text, which must still
    // exist when *end is read.
    std::string v = value();
    char* end = nullptr;
    long long ms = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || ms < 100) throw std::invalid_argument(a + ": at least 100 milliseconds");
    n.delivery_interval_ms = ms;
  } else
    return false;
  return true;
}

// The operations flags: the metrics listener and the stop's grace.
bool parse_ops_flag(const std::string& a, const std::function<std::string()>& value, ServerConfig& cfg) {
  if (a == "--metrics-port") {
    std::string v = value();
    // metrics_port is an optional: off empties it, while 0 is a real value that asks for a free
    // port.
    if (v == "off")
      cfg.metrics_port.reset();
    else
      cfg.metrics_port = parse_port(a, v);
  } else if (a == "--metrics-bind") {
    cfg.metrics_bind = value();
  } else if (a == "--stop-grace-ms") {
    std::string v = value();
    char* end = nullptr;
    long long ms = std::strtoll(v.c_str(), &end, 10);
    // The test for empty text matters here: strtoll gives 0 for it with *end at the terminator,
    // and 0 is an allowed grace. The upper bound is ten minutes.
    if (v.empty() || *end != '\0' || ms < 0 || ms > 600000)
      throw std::invalid_argument(a + ": 0 to 600000 milliseconds");
    cfg.stop_grace_ms = ms;
  } else {
    return false;
  }
  return true;
}

// N or N/SECONDS: at most N document creations per user in a window of SECONDS (default 60).
void parse_create_limit(const std::string& flag, const std::string& value, ServerConfig& cfg) {
  // Shared by both halves of the value. Its upper bound of 1000000 keeps the cast to int and the
  // later multiplication by 1000 in range.
  auto number = [&](const std::string& text) {
    size_t used = 0;
    long n = -1;
    try {
      n = std::stol(text, &used);
    } catch (const std::exception&) {
    }
    // An empty half is refused, so 30/ and /60 both fail, and 30/60/5 fails because its second
    // half is 60/5.
    if (text.empty() || used != text.size() || n < 0 || n > 1000000)
      throw std::invalid_argument(flag + ": not a limit: " + value);
    return n;
  };
  // Without a slash find returns npos, and substr(0, npos) is the whole value. So 30 sets the
  // limit and keeps the default window, while 30/10 sets 30 creations in 10 * 1000 = 10000 ms.
  size_t slash = value.find('/');
  cfg.document_creates_per_window = static_cast<int>(number(value.substr(0, slash)));
  if (slash != std::string::npos) {
    long seconds = number(value.substr(slash + 1));
    if (seconds == 0) throw std::invalid_argument(flag + ": the window must be at least one second: " + value);
    cfg.document_create_window_ms = seconds * 1000;
  }
}

// The language-model flags; false when the flag is not one of them.
bool parse_model_flag(const std::string& flag, const std::function<std::string()>& value, ModelConfig& m) {
  auto positive = [&](const std::string& text) {
    long n = parse_count(flag, text);
    if (n == 0) throw std::invalid_argument(flag + ": must be at least 1");
    return n;
  };
  if (flag == "--model-endpoint") {
    m.endpoint = value();
    if (m.endpoint.rfind("http://", 0) != 0 && m.endpoint.rfind("https://", 0) != 0)
      throw std::invalid_argument("--model-endpoint: an http:// or https:// address: " + m.endpoint);
  } else if (flag == "--model") {
    m.model = value();
  } else if (flag == "--model-key-file") {
    std::string path = value();
    std::ifstream in(path);
    if (!in) throw std::invalid_argument("--model-key-file: cannot read " + path);
    // Only the first line is the key, and it replaces one taken from VELMORA_MODEL_KEY, which
    // parse_serve() has set before the flags are read.
    std::getline(in, m.key);
    while (!m.key.empty() && (m.key.back() == '\r' || m.key.back() == ' ')) m.key.pop_back();
  } else if (flag == "--model-timeout-ms") {
    m.timeout_ms = positive(value());
  } else if (flag == "--model-max-tool-calls") {
    m.max_tool_calls = static_cast<int>(positive(value()));
  } else if (flag == "--model-max-tokens") {
    m.max_tokens = positive(value());
  } else {
    return false;
  }
  return true;
}

// Throws on the first setting that cannot be used, from the environment as well as the flags, so
// the caller gets either a complete configuration or none.
ServerConfig parse_serve(const std::vector<std::string>& args) {
  ServerConfig cfg = default_config();
  // The environment first (VELMORA_SMTP_HOST, …), the flags over it; the secrets only here or in files.
  NotificationConfig& n = cfg.notifications;
  // A variable that is set but empty counts as unset, so it does not wipe out a default.
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
  };
  // Each variable is read as the value of its flag, so both go through the same checks, and an
  // error names the flag: VELMORA_SMTP_PORT=abc is reported under --smtp-port.
  for (const auto& [flag, name] :
       std::vector<std::pair<std::string, const char*>>{{"--smtp-host", "VELMORA_SMTP_HOST"},
                                                        {"--smtp-port", "VELMORA_SMTP_PORT"},
                                                        {"--smtp-security", "VELMORA_SMTP_SECURITY"},
                                                        {"--smtp-user", "VELMORA_SMTP_USER"},
                                                        {"--smtp-sender", "VELMORA_SMTP_SENDER"},
                                                        {"--telegram-api-base", "VELMORA_TELEGRAM_API_BASE"},
                                                        {"--telegram-bot-name", "VELMORA_TELEGRAM_BOT_NAME"},
                                                        {"--daily-feed-time", "VELMORA_DAILY_FEED_TIME"}})
    if (auto v = env(name))
      parse_notification_flag(
          flag, [&] { return *v; }, n);
  // The secrets are assigned directly because their flags take a file name, not the secret itself.
  // A file flag among the arguments replaces the value set here.
  if (auto pw = env("VELMORA_SMTP_PASSWORD")) n.smtp_password = *pw;
  if (auto token = env("VELMORA_TELEGRAM_TOKEN")) n.telegram_token = *token;
  if (auto key = env("VELMORA_MODEL_KEY")) cfg.model.key = *key;
  // Held back until the loop is done, so that --web-port may stand before or after --web-root.
  std::optional<int> web_port;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the flag and moves i past it, so it must be called at most once for
    // a flag. a stays bound to the flag, which the error message and the helpers still need.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    // The first match wins. The helpers at the end of the chain return false without having called
    // value(), so an unknown flag reaches the last branch with i unchanged and is reported by
    // name.
    if (a == "--data-dir")
      cfg.data_dir = value();
    else if (a == "--bind")
      cfg.bind = value();
    else if (a == "--api-port")
      cfg.api_port = parse_port(a, value());
    else if (a == "--accounts-port")
      cfg.accounts_port = parse_port(a, value());
    else if (a == "--portal-port")
      cfg.portal_port = parse_port(a, value());
    else if (a == "--web-port")
      web_port = parse_port(a, value());
    else if (a == "--web-root")
      cfg.web_root = value();
    else if (a == "--demo")
      cfg.demo = true;
    else if (a == "--starting-plan") {
      cfg.starting_plan = value();
      // Checked while the arguments are read, so a mistyped plan stops the server before it opens
      // anything.
      if (!is_plan(cfg.starting_plan))
        throw std::invalid_argument("--starting-plan: no plan named " + cfg.starting_plan);
    } else if (a == "--allowed-origin")
      cfg.allowed_origins.push_back(value());
    else if (a == "--allow-desktop-captcha")
      cfg.allow_desktop_captcha = true;
    else if (a == "--integrations-allow-private")
      cfg.integrations_allow_private = true;
    else if (a == "--integrations-allow-http")
      cfg.integrations_allow_http = true;
    else if (a == "--integrations-record-cap")
      cfg.integrations_record_cap = parse_count(a, value());
    else if (a == "--integrations-timeout-ms")
      cfg.integrations_timeout_ms = parse_count(a, value());
    else if (a == "--max-import-rows")
      cfg.max_import_rows = parse_count(a, value());
    else if (a == "--max-import-bytes")
      cfg.max_import_bytes = parse_count(a, value());
    else if (a == "--document-create-limit")
      parse_create_limit(a, value(), cfg);
    else if (parse_model_flag(a, value, cfg.model))
      continue;
    else if (parse_notification_flag(a, value, cfg.notifications) || parse_ops_flag(a, value, cfg))
      continue;
    else
      throw std::invalid_argument("unknown option " + a);
  }
  // cfg.web_port is set only together with a web root: 8790 unless --web-port gave another, 0
  // included. A --web-port on its own is an error, as there would be no page to serve.
  if (!cfg.web_root.empty())
    cfg.web_port = web_port.value_or(8790);
  else if (web_port)
    throw std::invalid_argument("--web-port needs --web-root");
  return cfg;
}

}  // namespace

// Defaults taken from default_config() follow a change there by themselves. Others are written
// into the text, among them 8790 for --web-port, which repeats the fallback in parse_serve(), and
// must be changed by hand.
std::string usage_text() {
  const ServerConfig d = default_config();
  return "Usage: velmora-server <command> [options]\n"
         "\n"
         "Commands:\n"
         "  serve [options]           run the service API, the accounts backend and the portal until SIGTERM\n"
         "                            or SIGINT; prints one JSON line {\"event\":\"listening\",...} once bound\n"
         "  admin <command> ...       operator commands on a data directory: create-user, set-password,\n"
         "                            set-usage, add-insights, add-report, provision-knowledge, backup, restore,\n"
         "                            telegram-relink, telegram-webhook (admin --help);\n"
         "                            --data-dir DIR may stand before or after the command\n"
         "  --help                    this text\n"
         "\n"
         "serve options:\n"
         "  --data-dir DIR            data directory (default " +
         default_data_dir() +
         ")\n"
         "  --bind ADDR               listening address (default " +
         d.bind +
         ")\n"
         "  --api-port N              service API port (default " +
         std::to_string(d.api_port) +
         "; 0 picks a free port)\n"
         "  --accounts-port N         accounts backend port (default " +
         std::to_string(d.accounts_port) +
         ")\n"
         "  --portal-port N           portal port (default " +
         std::to_string(d.portal_port) +
         ")\n"
         "  --web-root DIR            also serve the built page in DIR\n"
         "  --web-port N              its port (default 8790; needs --web-root)\n"
         "  --demo                    on an empty data directory, create the demo account and print its\n"
         "                            e-mail and password once on standard error\n"
         "  --starting-plan PLAN      the plan of workspaces not put on one with admin set-usage (default " +
         d.starting_plan +
         "; free answers in Chat mode only, lite, pro and enterprise add Agent mode)\n"
         "  --allowed-origin ORIGIN   another origin allowed by CORS (repeatable)\n"
         "  --allow-desktop-captcha   accept the desktop shell's pass instead of a reCAPTCHA token even with a\n"
         "                            secret configured (for a local desktop build)\n"
         "  --document-create-limit N[/SECONDS]\n"
         "                            document creations one user may make per window (default " +
         std::to_string(d.document_creates_per_window) + " per " + std::to_string(d.document_create_window_ms / 1000) +
         " s; 0 turns the limit off)\n"
         "  --integrations-allow-private  let integration jobs reach loopback, private and link-local addresses\n"
         "  --integrations-allow-http     let integration jobs use plain http\n"
         "  --integrations-record-cap N   records kept per endpoint and fetch (default " +
         std::to_string(d.integrations_record_cap) +
         ")\n"
         "  --integrations-timeout-ms N   total time of one outbound request (default " +
         std::to_string(d.integrations_timeout_ms) +
         ")\n"
         "  --model-endpoint URL      an OpenAI-compatible chat-completions endpoint (e.g. a local model server's\n"
         "                            http://127.0.0.1:8080/v1/chat/completions) that plans answers with the\n"
         "                            analyst's tools; figures still come from our queries (none: built-in only)\n"
         "  --model NAME              the model name sent to it\n"
         "  --model-key-file FILE     its API key (or VELMORA_MODEL_KEY; never a flag)\n"
         "  --model-timeout-ms N      one model request, start to end (default " +
         std::to_string(d.model.timeout_ms) +
         ")\n"
         "  --model-max-tool-calls N  tool calls per answer (default " +
         std::to_string(d.model.max_tool_calls) +
         ")\n"
         "  --model-max-tokens N      completion tokens per answer (default " +
         std::to_string(d.model.max_tokens) +
         ")\n"
         "  --max-import-rows N       rows of a file sent whole for analytics (default " +
         std::to_string(d.max_import_rows) +
         ")\n"
         "  --max-import-bytes N      bytes of a file sent whole for analytics (default " +
         std::to_string(d.max_import_bytes) +
         ")\n"
         "  --smtp-host HOST          SMTP server for e-mail notifications (with --smtp-sender; none: no e-mail)\n"
         "  --smtp-port N             its port (default 587)\n"
         "  --smtp-security MODE      starttls (default), tls (implicit) or none\n"
         "  --smtp-user USER          SMTP login; the password comes from --smtp-password-file FILE or\n"
         "                            VELMORA_SMTP_PASSWORD, never from the command line\n"
         "  --smtp-sender ADDRESS     the From address of notifications\n"
         "  --telegram-token-file FILE  the Telegram bot token (or VELMORA_TELEGRAM_TOKEN; none: no Telegram)\n"
         "  --telegram-api-base URL   the Bot API base address (default https://api.telegram.org)\n"
         "  --telegram-bot-name NAME  the bot's user name shown to users (default: asked from the Bot API)\n"
         "  --daily-feed-time HH:MM   local time of the daily AI feed run, or off (default 06:00)\n"
         "  --delivery-interval-ms N  how often new insights are delivered (default 30000)\n"
         "  --metrics-port N|off      serve Prometheus metrics at /metrics on this port (default off; 0 picks one)\n"
         "  --metrics-bind ADDR       the metrics listener's address (default 127.0.0.1)\n"
         "  --stop-grace-ms N         on SIGTERM, how long running requests and event streams may finish\n"
         "                            (default 20000)\n"
         "\n"
         "Environment:\n"
         "  VELMORA_SMTP_HOST, _PORT, _SECURITY, _USER, _SENDER, _PASSWORD, VELMORA_TELEGRAM_TOKEN,\n"
         "  VELMORA_TELEGRAM_API_BASE, VELMORA_TELEGRAM_BOT_NAME, VELMORA_DAILY_FEED_TIME\n"
         "                                 the notification settings above (a flag wins over its variable)\n"
         "  VELMORA_MODEL_KEY              the language model's API key\n"
         "  VELMORA_RECAPTCHA_SECRET       reCAPTCHA secret: registrations must then pass the human check\n"
         "  VELMORA_RECAPTCHA_VERIFY_URL   its verify endpoint (default " +
         d.recaptcha_verify_url +
         ")\n"
         "  VELMORA_ALLOW_DESKTOP_CAPTCHA  1 or 0: the desktop pass (default on without a secret, off with one)\n"
         "  XDG_DATA_HOME                  where the default data directory lies\n";
}

int run_serve(const std::vector<std::string>& args) {
  // Help wins wherever it stands, even beside options that are wrong, because the arguments have
  // not been parsed yet.
  if (std::find(args.begin(), args.end(), "--help") != args.end() ||
      std::find(args.begin(), args.end(), "-h") != args.end()) {
    std::cout << usage_text();
    return 0;
  }
  ServerConfig cfg;
  try {
    cfg = parse_serve(args);
  } catch (const std::exception& e) {
    std::cerr << "velmora-server serve: " << e.what() << " (see velmora-server --help)\n";
    return 2;
  }

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Threads inherit the mask of the thread that creates them, which is why it is set here before
  // the server exists. A stop signal that arrives during start-up stays pending, and sigwait takes
  // it once the server is up.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that closes its connection early could otherwise end the whole process on the next
  // write; with the signal ignored, that write fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<VelmoraServer> server;
  // Held for the whole run: on a normal stop the server is destroyed explicitly further down,
  // before the lock goes at the return.
  std::optional<ops::DataDirLock> lock;
  try {
    std::filesystem::create_directories(cfg.data_dir);
    std::string why;
    // Taken before open_context(), so when the lock is refused the database is not opened at all.
    lock = ops::DataDirLock::take(cfg.data_dir, &why);
    if (!lock) {
      std::cerr << "velmora-server: " << why << "\n";
      return 1;
    }
    auto ctx = open_context(cfg);
    if (cfg.demo) {
      // Has to come before the context is moved into the server, after which ctx can no longer be
      // used.
      auto demo = create_demo_account(*ctx);
      if (!demo) {
        std::cerr << "velmora-server: " << demo.error() << "\n";
        return 1;
      }
      // A result without an e-mail is a success that has no new account to announce.
      if (!demo->email.empty())
        std::cerr << "Demo account created: " << demo->email << " / password " << demo->password
                  << " (shown only now)\n";
    }
    server = std::make_unique<VelmoraServer>(std::move(ctx));
  } catch (const std::exception& e) {
    std::cerr << "velmora-server: " << e.what() << "\n";
    return 1;
  }
  auto ports = server->start();
  if (!ports) {
    std::cerr << "velmora-server: " << ports.error() << "\n";
    return 1;
  }
  // Printed only after start() succeeded, so a parent process can wait for this line; endl flushes
  // it through a pipe at once.
  std::cout << listening_line(*ports) << std::endl;

  int sig = 0;
  // This thread sleeps here while the server runs. sigwait stores which of the two signals came,
  // and the last line of output reports it.
  sigwait(&stop_signals, &sig);
  // Running requests and open event streams finish (up to --stop-grace-ms); every write that
  // was answered is committed before the database closes.
  server->stop();
  // Destroyed before the stopped line is printed, so whoever reads that line knows the server
  // object is gone.
  server.reset();
  std::cout << "{\"event\":\"stopped\",\"signal\":\"" << (sig == SIGTERM ? "SIGTERM" : "SIGINT") << "\"}" << std::endl;
  return 0;
}

}  // namespace velmora
