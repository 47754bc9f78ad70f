// The portal: the pages the app opens in the system browser (plans and billing, answers, the AI
// feed, AI settings, data sources and one source's details), drawn in the app's own look, plus
// the static web page served from --web-root. The portal has no session of its own, so its pages
// say what each thing is and where in the app it is changed; they never show workspace data.
#include "portal/portal_routes.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "http/http_util.h"
#include "util/text.h"

namespace velmora::routes {
namespace {

// One fixed page of the portal. page_html escapes the title and lead for the heading but inserts
// the body as markup. A null body means the page's content is built when the routes are
// registered.
struct PortalPage {
  const char* path;
  const char* title;
  const char* lead;
  const char* body;
};

// Groups digits in threes from the right: 1234567 becomes "1,234,567". Meant for positive numbers,
// which is what plans_body passes, since a minus sign would be counted as a digit.
std::string thousands(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    // The test for count > 0 keeps a comma from being placed after the last digit, where 0 % 3 is
    // also 0.
    if (count > 0 && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  return out;
}

// Changes the first byte only, so "free" becomes "Free"; an empty name comes back empty.
std::string capitalised(std::string name) {
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// The plan table comes from the same list the usage figures and the chat's Agent mode check use,
// so the portal, the app and the answers never disagree.
std::string plans_body() {
  std::string rows;
  for (const Plan& p : plans()) {
    // A limit of zero or less means the plan has no limit, and is written in words instead of as a
    // number.
    rows += "<tr><th scope=\"row\">" + capitalised(p.name) + "</th><td>" +
            (p.token_limit > 0 ? thousands(p.token_limit) : std::string("No limit")) + "</td><td>" +
            (p.agent_mode ? "Included" : "Not included (Chat mode only)") + "</td></tr>";
  }
  // The table follows the plan list, but the prose around it is fixed. It says that Chat mode
  // comes with every plan and Agent mode with the paid ones, so a change to those rules in the
  // list needs an edit here as well.
  return "<p>Every workspace is on one plan. The plan sets the monthly allowance of AI credits (one credit is one "
         "token the agent reads or writes) and whether Agent mode, the multi-step investigation with tools, is part "
         "of it. Chat mode, the single-pass answer, comes with every plan; Agent mode comes with the paid plans.</p>"
         "<div class=\"table-wrap\" tabindex=\"0\" role=\"region\" aria-label=\"Plans\"><table><thead><tr>"
         "<th scope=\"col\">Plan</th><th scope=\"col\">AI credits per month</th><th scope=\"col\">Agent mode</th>"
         "</tr></thead><tbody>" +
         rows +
         "</tbody></table></div>"
         "<p data-plan=\"starting\">New workspaces on this Velmora server start on the <b>" +
         html_escape(capitalised(starting_plan())) +
         "</b> plan.</p>"
         "<h2>Your plan and usage</h2>"
         "<p>The app shows your workspace's plan and this month's usage in the side panel and under "
         "<b>Settings → Plan &amp; billing</b>. When the allowance is used up, answers pause until the next month "
         "or until the plan changes. On a plan without Agent mode, choose <b>Chat</b> at the top of the "
         "conversation, or make Chat your default under <b>Settings → Agent &amp; AI Feed</b>.</p>"
         "<h2>Changing plan</h2>"
         "<p>Plans on this Velmora server are managed by the person or team who runs it. Ask them to move your "
         "workspace to another plan; the new allowance is shown in the app as soon as it is set.</p>";
}

// The order here is the order of the navigation links and of the list on the home page. Adding an
// entry is enough to give a page its route and both links. The account page has no body because
// its table depends on the plan list, which is read at run time.
const PortalPage kPages[] = {
    {"/account", "Plans & billing", "Your workspace's plan, its AI allowance and how to change it.", nullptr},
    {"/ai", "Velmora AI", "How the agent answers, and where your conversations are kept.",
     "<h2>Two ways to answer</h2>"
     "<ul><li><b>Agent</b>: a multi-step investigation. The agent plans, runs queries on your workspace's data, "
     "checks the result and shows its findings and the query it ran.</li>"
     "<li><b>Chat</b>: a single-pass answer, quicker and lighter.</li></ul>"
     "<p>Switch between them with the <b>Agent</b> and <b>Chat</b> buttons above the conversation; your default "
     "is set under <b>Settings → Agent &amp; AI Feed</b>.</p>"
     "<h2>Where figures come from</h2>"
     "<p>Every figure in an answer comes from a query on your own data sources; the answer names its sources and "
     "shows the query under <b>Query</b>. Actions that change something outside Velmora ask for your approval "
     "first.</p>"
     "<h2>Your conversations</h2>"
     "<p>Each conversation is stored for your account. Reopen, rename or delete them on the app's "
     "<b>History</b> screen.</p>"},
    {"/ai-feed", "AI feed", "What the insights in your feed are, and how to check one.",
     "<p>The AI feed lists what Velmora found in your workspace's data, newest first: changes, risks and "
     "opportunities, each with a severity and the figures behind it. The app announces new insights as they "
     "arrive, and a daily run adds a fresh look every morning (switched off under <b>Settings → Agent &amp; AI "
     "Feed</b>).</p>"
     "<h2>Checking an insight</h2>"
     "<ol><li>Open the insight in the app's <b>AI Feed</b>.</li>"
     "<li>Choose <b>Investigate</b>: a conversation opens that asks the agent to explain the insight from your "
     "data.</li>"
     "<li>The answer shows the figures, their sources and the query that produced them, so you can see for "
     "yourself whether the insight holds.</li></ol>"
     "<p>Mark an insight read, or dismiss it, once you have dealt with it.</p>"},
    {"/ai-settings", "AI settings", "The agent's defaults, the business context and the knowledge keys.",
     "<ul><li><b>Default mode</b> (Agent or Chat) and the <b>maximum steps</b> of an investigation: "
     "<b>Settings → Agent &amp; AI Feed</b> in the app.</li>"
     "<li><b>Business context</b>, what your company does, used as background for answers: "
     "<b>Settings → Workspace</b>.</li>"
     "<li><b>Knowledge keys</b>, the knowledge dataset your documents are searched in: shown under "
     "<b>Settings → Agent &amp; knowledge keys</b>. They are provisioned for your account by whoever runs this server; "
     "ask them "
     "when none are shown.</li>"
     "<li><b>Notification channels</b> for new insights (e-mail, Telegram): <b>Settings → "
     "Notifications</b>.</li></ul>"},
    {"/data-sources", "Data sources", "What Velmora answers from, and how to add to it.",
     "<ul><li><b>Files</b>: import CSV or spreadsheet files on the app's <b>Data</b> screen, or drop them into a "
     "conversation and choose to import them for analytics.</li>"
     "<li><b>Integrations</b>: connect a business system on the <b>Integrations</b> screen. <b>Fetch</b> reads its "
     "records into a data source; <b>Sync to knowledge</b> also makes them searchable as documents.</li>"
     "<li><b>Documents</b>: upload PDFs and other documents on the <b>Knowledge</b> screen; answers cite the passages "
     "they use.</li></ul>"
     "<p>Each source's records, last sync and refresh are shown on the <b>Data</b> screen.</p>"},
};

// Wraps a body in the shared frame: head, inline style, navigation and heading. The title and lead
// are escaped here; the body is not, so a caller that puts outside text into it has to escape that
// text first, as source_body does.
std::string page_html(const std::string& title, const std::string& lead, const std::string& body) {
  std::string nav;
  for (const PortalPage& p : kPages) nav += std::string("<a href=\"") + p.path + "\">" + p.title + "</a>";
  // The style is written into the page because the policy send_page sets allows inline styles but
  // no style sheet from an address. The colours are variables, so the dark scheme redefines those
  // alone and the rules below serve both schemes.
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         html_escape(title) +
         " · Velmora portal</title><style>"
         ":root{color-scheme:light dark;--bg:#f6f7f9;--surface:#fff;--text:#1b2230;--muted:#5b6576;--border:#dde1e8;"
         "--primary:#3b5bdb}"
         "@media (prefers-color-scheme:dark){:root{--bg:#11151c;--surface:#1a2029;--text:#e6e9ef;--muted:#a7b0bf;"
         "--border:#2c3440;--primary:#8ea6ff}}"
         "*{box-sizing:border-box}body{margin:0;font:16px/1.55 system-ui,sans-serif;background:var(--bg);"
         "color:var(--text)}"
         "header{background:var(--surface);border-bottom:1px solid var(--border)}"
         ".bar{max-width:52rem;margin:0 auto;padding:.75rem 1rem;display:flex;flex-wrap:wrap;gap:.25rem 1rem;"
         "align-items:center}"
         ".brand{font-weight:700;color:var(--text);text-decoration:none;margin-right:auto}"
         "nav{display:flex;flex-wrap:wrap;gap:.25rem .9rem}nav a{color:var(--primary);text-decoration:none}"
         "nav a:hover,nav a:focus-visible{text-decoration:underline}"
         "main{max-width:52rem;margin:1.5rem auto;padding:0 1rem}"
         ".card{background:var(--surface);border:1px solid var(--border);border-radius:12px;padding:1.25rem 1.5rem}"
         "h1{margin:0 0 .25rem;font-size:1.6rem}.lead{color:var(--muted);margin:0 0 1rem}"
         "h2{font-size:1.15rem;margin:1.4rem 0 .4rem}a{color:var(--primary)}"
         ".table-wrap{overflow-x:auto}table{border-collapse:collapse;width:100%}"
         "td,th{border-bottom:1px solid var(--border);padding:.45rem .6rem;text-align:left}"
         "thead th{color:var(--muted);font-weight:600}code{font-size:.92em}"
         "</style></head><body><header><div class=\"bar\"><a class=\"brand\" href=\"/\">Velmora portal</a>"
         "<nav aria-label=\"Portal\">" +
         nav + "</nav></div></header><main><div class=\"card\"><h1>" + html_escape(title) + "</h1><p class=\"lead\">" +
         html_escape(lead) + "</p>" + body + "</div></main></body></html>";
}

// Shared by the home page and the not-found page, so a visitor with a wrong address sees the same
// list of pages.
std::string home_body() {
  std::string items;
  for (const PortalPage& p : kPages)
    items += std::string("<li><a href=\"") + p.path + "\">" + p.title + "</a>: " + p.lead + "</li>";
  return "<ul>" + items + "</ul>";
}

// The id comes from the address and is only shown, never looked up, so any id gets the same page.
// It must be escaped, since it lands in markup that page_html inserts unchanged.
std::string source_body(const std::string& id) {
  return "<p>Source <code>" + html_escape(id) +
         "</code> is one of your workspace's data sources.</p>"
         "<h2>Where to find it</h2>"
         "<ul><li>Its record count, last sync and <b>Refresh</b>: the app's <b>Data</b> screen.</li>"
         "<li>Its connection (address, sign-in, schedule), <b>Test</b>, <b>Fetch</b> and <b>Sync to knowledge</b>: "
         "the app's <b>Integrations</b> screen.</li>"
         "<li>Questions about its figures: ask in a conversation, for instance “Summarise this source and highlight "
         "what needs attention”.</li></ul>"
         "<p><a href=\"/data-sources\">All about data sources</a></p>";
}

void send_page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  // no-cache lets the browser keep the page but makes it ask again before each use, so text
  // changed on the server is not hidden by an old copy.
  res.set_header("Cache-Control", "no-cache");
  // Everything is refused except the inline style block of page_html. A script, image or font
  // added to a portal page would be blocked by the browser until this policy names it.
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.set_content(html, "text/html; charset=utf-8");
}

// Returns nothing when the file cannot be opened, while an empty file gives an empty string;
// callers that care about the difference have to test for both. Binary mode keeps the bytes as
// they are on disk.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The server tries patterns in the order they are registered and takes the first that matches the
// whole path. So "/ai" does not catch "/ai-feed", and the catch-all has to stay last or it would
// hide whatever is registered after it.
void register_portal_routes(httplib::Server& portal, ServerContext&) {
  portal.Get("/", [](const httplib::Request&, httplib::Response& res) {
    send_page(res, 200, page_html("Velmora portal", "Help and account pages for the Velmora app.", home_body()));
  });
  for (const PortalPage& p : kPages) {
    // Built once, at registration, so a request only sends a finished string. The plan list and
    // the starting plan are therefore those known at this moment, and a later change to them shows
    // only after the routes are registered again.
    std::string html = page_html(p.title, p.lead, p.body ? p.body : plans_body());
    // The handler keeps its own copy of the page, since the local string is gone when this round
    // of the loop ends and requests come later.
    portal.Get(p.path, [html](const httplib::Request&, httplib::Response& res) { send_page(res, 200, html); });
  }
  // The group takes the whole rest of the path, slashes included: "/data-sources/a/b" gives the id
  // "a/b". With nothing after the slash the pattern does not match, and the request falls through
  // to the not-found page.
  portal.Get(R"(/data-sources/(.+))", [](const httplib::Request& req, httplib::Response& res) {
    send_page(
        res, 200,
        page_html("Source details", "Where this source is managed in the app.", source_body(req.matches[1].str())));
  });
  // Any other address still answers a page, never the API's JSON error.
  portal.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    send_page(res, 404,
              page_html("Page not found", "This portal has no page at this address.",
                        "<p>Choose one of the pages below.</p>" + home_body()));
  });
}

namespace {

// The "web" policy the page build wrote beside the page (content-security-policy.json), else a
// strict one: the page's own scripts and nothing else.
std::string web_policy(const std::string& root) {
  // Used whenever the file gives no usable policy, so a missing or damaged file still leaves the
  // page with a policy instead of none.
  constexpr const char* kStrict =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; object-src 'none'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  auto text = read_file(root + "/content-security-policy.json");
  if (!text) return kStrict;
  // With exceptions turned off, bad JSON gives a discarded value. That is not an object, so the
  // next test sends it to the strict policy like the other unusable shapes.
  nlohmann::json policies = nlohmann::json::parse(*text, nullptr, false);
  if (!policies.is_object() || !policies.contains("web") || !policies["web"].is_string()) return kStrict;
  std::string policy = policies["web"];
  // A header value cannot contain line breaks, so a policy with one is not used at all, nor is an
  // empty one.
  return policy.empty() || policy.find_first_of("\r\n") != std::string::npos ? kStrict : policy;
}

}  // namespace

// Serves the files under the web root and answers other GET paths with the entry page, which then
// does its own routing. Files under the mount point are tried before the registered handlers, so
// the catch-all below does not hide a script or image that exists.
void register_web_routes(httplib::Server& web, ServerContext& ctx) {
  // A copy, because the fallback handler keeps using the path after this function has returned.
  const std::string root = ctx.config.web_root;
  web.set_mount_point("/", root);
  // Every page and script the web port serves carries the page's policy (as a header: a policy
  // in the page itself cannot say frame-ancestors).
  const std::string policy = web_policy(root);
  // Runs after a response has been made and before it is sent, so it covers mounted files and the
  // fallback alike. The policy was read once above; a changed policy file takes effect only when
  // the routes are registered again.
  web.set_post_routing_handler([policy](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy", policy);
    res.set_header("X-Content-Type-Options", "nosniff");
  });
  // A path that names no file is a route of the page itself: answer with the entry page.
  web.Get(".*", [root](const httplib::Request&, httplib::Response& res) {
    // Read anew for each request, so a rebuilt page is served without a restart.
    auto index = read_file(root + "/index.html");
    if (!index) {
      http::service_error(res, 404, "The web root has no index.html");
      return;
    }
    // The entry page has to be checked again on each visit, as an old copy could go on naming
    // scripts that a newer build has replaced.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(*index, "text/html; charset=utf-8");
  });
}

}  // namespace velmora::routes
