#include "app/cli.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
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

std::string read_secret_file(const std::string& flag, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(flag + ": cannot read " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// HH:MM in local time, or "off".
int parse_daily_time(const std::string& flag, const std::string& value) {
  if (value == "off") return -1;
  int h = -1, m = -1;
  char extra = 0;
  if (std::sscanf(value.c_str(), "%d:%d%c", &h, &m, &extra) != 2 || h < 0 || h > 23 || m < 0 || m > 59)
    throw std::invalid_argument(flag + ": not a time of day (HH:MM or off): " + value);
  return h * 60 + m;
}

// The notification channels: flags for the addresses, files or the environment for the secrets.
bool parse_notification_flag(const std::string& a, const std::function<std::string()>& value, NotificationConfig& n) {
  if (a == "--smtp-host") n.smtp_host = value();
  else if (a == "--smtp-port") n.smtp_port = parse_port(a, value());
  else if (a == "--smtp-security") {
    n.smtp_security = value();
    if (n.smtp_security != "starttls" && n.smtp_security != "tls" && n.smtp_security != "none")
      throw std::invalid_argument(a + ": starttls, tls or none");
  } else if (a == "--smtp-user") n.smtp_user = value();
  else if (a == "--smtp-sender") n.smtp_sender = value();
  else if (a == "--smtp-password-file") n.smtp_password = read_secret_file(a, value());
  else if (a == "--telegram-token-file") n.telegram_token = read_secret_file(a, value());
  else if (a == "--telegram-api-base") n.telegram_api_base = value();
  else if (a == "--telegram-bot-name") n.telegram_bot_name = value();
  else if (a == "--daily-feed-time") n.daily_feed_minute = parse_daily_time(a, value());
  else if (a == "--delivery-interval-ms") {
    std::string v = value();
    char* end = nullptr;
    long long ms = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || ms < 100) throw std::invalid_argument(a + ": at least 100 milliseconds");
    n.delivery_interval_ms = ms;
  }
  else return false;
  return true;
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
  // The environment first (VELMORA_SMTP_HOST, …), the flags over it; the secrets only here or in files.
  NotificationConfig& n = cfg.notifications;
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
  };
  for (const auto& [flag, name] : std::vector<std::pair<std::string, const char*>>{
           {"--smtp-host", "VELMORA_SMTP_HOST"}, {"--smtp-port", "VELMORA_SMTP_PORT"},
           {"--smtp-security", "VELMORA_SMTP_SECURITY"}, {"--smtp-user", "VELMORA_SMTP_USER"},
           {"--smtp-sender", "VELMORA_SMTP_SENDER"}, {"--telegram-api-base", "VELMORA_TELEGRAM_API_BASE"},
           {"--telegram-bot-name", "VELMORA_TELEGRAM_BOT_NAME"}, {"--daily-feed-time", "VELMORA_DAILY_FEED_TIME"}})
    if (auto v = env(name)) parse_notification_flag(flag, [&] { return *v; }, n);
  if (auto pw = env("VELMORA_SMTP_PASSWORD")) n.smtp_password = *pw;
  if (auto token = env("VELMORA_TELEGRAM_TOKEN")) n.telegram_token = *token;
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
    else if (a == "--document-create-limit") parse_create_limit(a, value(), cfg);
    else if (parse_notification_flag(a, value, cfg.notifications)) continue;
    else throw std::invalid_argument("unknown option " + a);
  }
  if (!cfg.web_root.empty()) cfg.web_port = web_port.value_or(8790);
  else if (web_port) throw std::invalid_argument("--web-port needs --web-root");
  return cfg;
}

}  // namespace

int run_serve(const std::vector<std::string>& args) {
  ServerConfig cfg;
  try {
    cfg = parse_serve(args);
  } catch (const std::exception& e) {
    std::cerr << "velmora-server serve: " << e.what() << "\n";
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
