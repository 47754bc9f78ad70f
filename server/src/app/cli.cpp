#include "app/cli.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "app/demo.h"
#include "app/server.h"

namespace velmora {
namespace {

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

// N or N/SECONDS: at most N document creations per user in a window of SECONDS (default 60).
void parse_create_limit(const std::string& flag, const std::string& value, ServerConfig& cfg) {
  auto number = [&](const std::string& text) {
    size_t used = 0;
    long n = -1;
    try {
      n = std::stol(text, &used);
    } catch (const std::exception&) {
    }
    if (text.empty() || used != text.size() || n < 0 || n > 1000000) throw std::invalid_argument(flag + ": not a limit: " + value);
    return n;
  };
  size_t slash = value.find('/');
  cfg.document_creates_per_window = static_cast<int>(number(value.substr(0, slash)));
  if (slash != std::string::npos) {
    long seconds = number(value.substr(slash + 1));
    if (seconds == 0) throw std::invalid_argument(flag + ": the window must be at least one second: " + value);
    cfg.document_create_window_ms = seconds * 1000;
  }
}

ServerConfig parse_serve(const std::vector<std::string>& args) {
  ServerConfig cfg = default_config();
  std::optional<int> web_port;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--data-dir") cfg.data_dir = value();
    else if (a == "--bind") cfg.bind = value();
    else if (a == "--api-port") cfg.api_port = parse_port(a, value());
    else if (a == "--accounts-port") cfg.accounts_port = parse_port(a, value());
    else if (a == "--portal-port") cfg.portal_port = parse_port(a, value());
    else if (a == "--web-port") web_port = parse_port(a, value());
    else if (a == "--web-root") cfg.web_root = value();
    else if (a == "--demo") cfg.demo = true;
    else if (a == "--allowed-origin") cfg.allowed_origins.push_back(value());
    else if (a == "--allow-desktop-captcha") cfg.allow_desktop_captcha = true;
    else if (a == "--integrations-allow-private") cfg.integrations_allow_private = true;
    else if (a == "--integrations-allow-http") cfg.integrations_allow_http = true;
    else if (a == "--integrations-record-cap") cfg.integrations_record_cap = parse_count(a, value());
    else if (a == "--integrations-timeout-ms") cfg.integrations_timeout_ms = parse_count(a, value());
    else if (a == "--document-create-limit") parse_create_limit(a, value(), cfg);
    else throw std::invalid_argument("unknown option " + a);
  }
  if (!cfg.web_root.empty()) cfg.web_port = web_port.value_or(8790);
  else if (web_port) throw std::invalid_argument("--web-port needs --web-root");
  return cfg;
}

}  // namespace

std::string usage_text() {
  const ServerConfig d = default_config();
  return "Usage: velmora-server <command> [options]\n"
         "\n"
         "Commands:\n"
         "  serve [options]           run the service API, the accounts backend and the portal until SIGTERM\n"
         "                            or SIGINT; prints one JSON line {\"event\":\"listening\",...} once bound\n"
         "  admin <command> ...       operator commands on a data directory: create-user, set-password,\n"
         "                            set-usage, add-insights, add-report, provision-knowledge (admin --help)\n"
         "  --help                    this text\n"
         "\n"
         "serve options:\n"
         "  --data-dir DIR            data directory (default " + default_data_dir() + ")\n"
         "  --bind ADDR               listening address (default " + d.bind + ")\n"
         "  --api-port N              service API port (default " + std::to_string(d.api_port) + "; 0 picks a free port)\n"
         "  --accounts-port N         accounts backend port (default " + std::to_string(d.accounts_port) + ")\n"
         "  --portal-port N           portal port (default " + std::to_string(d.portal_port) + ")\n"
         "  --web-root DIR            also serve the built page in DIR\n"
         "  --web-port N              its port (default 8790; needs --web-root)\n"
         "  --demo                    on an empty data directory, create the demo account and print its\n"
         "                            e-mail and password once on standard error\n"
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
         std::to_string(d.integrations_record_cap) + ")\n"
         "  --integrations-timeout-ms N   total time of one outbound request (default " +
         std::to_string(d.integrations_timeout_ms) + ")\n"
         "\n"
         "Environment:\n"
         "  VELMORA_RECAPTCHA_SECRET       reCAPTCHA secret: registrations must then pass the human check\n"
         "  VELMORA_RECAPTCHA_VERIFY_URL   its verify endpoint (default " + d.recaptcha_verify_url + ")\n"
         "  VELMORA_ALLOW_DESKTOP_CAPTCHA  1 or 0: the desktop pass (default on without a secret, off with one)\n"
         "  XDG_DATA_HOME                  where the default data directory lies\n";
}

int run_serve(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--help") != args.end() || std::find(args.begin(), args.end(), "-h") != args.end()) {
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
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<VelmoraServer> server;
  try {
    auto ctx = open_context(cfg);
    if (cfg.demo) {
      auto demo = create_demo_account(*ctx);
      if (!demo) {
        std::cerr << "velmora-server: " << demo.error() << "\n";
        return 1;
      }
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
  std::cout << listening_line(*ports) << std::endl;

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server->stop();
  server.reset();
  return 0;
}

}  // namespace velmora
