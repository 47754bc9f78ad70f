// The portal: a few plain pages the client links to (plans and billing, AI, feed, settings,
// data sources), and the static web page served from --web-root.
#include "portal/portal_routes.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "http/http_util.h"

namespace velmora::routes {
namespace {

struct PortalPage {
  const char* path;
  const char* title;
  const char* body;
};

constexpr PortalPage kPages[] = {
    {"/account", "Plans & billing",
     "<p>Your workspace's plan sets its monthly allowance of AI tokens. On this server plans and limits are set by "
     "the operator with <code>velmora-server admin set-usage</code>.</p>"
     "<table><tr><th>Plan</th><th>Monthly tokens</th><th>Agent mode</th></tr>"
     "<tr><td>free</td><td>100,000</td><td>yes</td></tr><tr><td>lite</td><td>50,000</td><td>no</td></tr>"
     "<tr><td>pro</td><td>2,000,000</td><td>yes</td></tr><tr><td>enterprise</td><td>no limit</td><td>yes</td></tr>"
     "</table>"},
    {"/ai", "Velmora AI",
     "<p>Velmora's agent answers questions about your workspace's data in two modes: <b>agent</b>, a multi-step "
     "investigation with tools, and <b>chat</b>, a single-pass answer. Conversations are kept per user.</p>"},
    {"/ai-feed", "AI feed",
     "<p>The AI feed lists the insights found in your workspace's data, newest first. The desktop app announces new "
     "ones as they arrive.</p>"},
    {"/ai-settings", "AI settings",
     "<p>Agent defaults, the business context and knowledge keys are edited on the Settings screen of the app. "
     "Knowledge datasets are provisioned by the operator.</p>"},
    {"/data-sources", "Data sources",
     "<p>Import CSV or spreadsheet files from the app's Data screen or straight from the chat; connected "
     "integrations appear here once they have synced records.</p>"},
};

std::string page_html(const std::string& title, const std::string& body) {
  std::string nav;
  for (const PortalPage& p : kPages) nav += std::string("<a href=\"") + p.path + "\">" + p.title + "</a> ";
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         " · Velmora</title><style>body{font-family:system-ui,sans-serif;max-width:46rem;margin:2rem auto;"
         "padding:0 1rem;color:#1f2430}nav a{margin-right:1rem}table{border-collapse:collapse}td,th{border:1px solid "
         "#ccd;padding:.3rem .6rem}</style></head><body><nav><a href=\"/\">Velmora</a> " +
         nav + "</nav><h1>" + title + "</h1>" + body + "</body></html>";
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void register_portal_routes(httplib::Server& portal, ServerContext&) {
  portal.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        page_html("Velmora portal", "<p>Welcome to the Velmora portal of this server. Choose a page above.</p>"),
        "text/html; charset=utf-8");
  });
  for (const PortalPage& p : kPages) {
    std::string html = page_html(p.title, p.body);
    portal.Get(p.path, [html](const httplib::Request&, httplib::Response& res) {
      res.set_content(html, "text/html; charset=utf-8");
    });
  }
}

namespace {

// The "web" policy the page build wrote beside the page (content-security-policy.json), else a
// strict one: the page's own scripts and nothing else.
std::string web_policy(const std::string& root) {
  constexpr const char* kStrict =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; object-src 'none'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  auto text = read_file(root + "/content-security-policy.json");
  if (!text) return kStrict;
  nlohmann::json policies = nlohmann::json::parse(*text, nullptr, false);
  if (!policies.is_object() || !policies.contains("web") || !policies["web"].is_string()) return kStrict;
  std::string policy = policies["web"];
  return policy.empty() || policy.find_first_of("\r\n") != std::string::npos ? kStrict : policy;
}

}  // namespace

void register_web_routes(httplib::Server& web, ServerContext& ctx) {
  const std::string root = ctx.config.web_root;
  web.set_mount_point("/", root);
  // Every page and script the web port serves carries the page's policy (as a header: a policy
  // in the page itself cannot say frame-ancestors).
  const std::string policy = web_policy(root);
  web.set_post_routing_handler([policy](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", policy);
    res.set_header("X-Content-Type-Options", "nosniff");
  });
  // A path that names no file is a route of the page itself: answer with the entry page.
  web.Get(".*", [root](const httplib::Request&, httplib::Response& res) {
    auto index = read_file(root + "/index.html");
    if (!index) {
      http::service_error(res, 404, "The web root has no index.html");
      return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(*index, "text/html; charset=utf-8");
  });
}

}  // namespace velmora::routes
