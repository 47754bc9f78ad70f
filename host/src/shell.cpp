#include "shell.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glob.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "download_service.h"
#include "opener_service.h"
#include "origins.h"
#include "reply_stream.h"

namespace velmora {
namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";

enum class RenderNodes { kNone, kUsable, kUnusable };

// Set once by choose_renderer, before the window exists; read on the main thread only.
bool paint_without_compositing = false;

RenderNodes probe_render_nodes() {
  glob_t found{};
  RenderNodes result = RenderNodes::kNone;
  if (glob("/dev/dri/renderD*", 0, nullptr, &found) == 0) {
    result = RenderNodes::kUnusable;
    for (std::size_t i = 0; i < found.gl_pathc && result != RenderNodes::kUsable; ++i) {
      int fd = open(found.gl_pathv[i], O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        result = RenderNodes::kUsable;
        close(fd);
      }
    }
  }
  globfree(&found);
  return result;
}

struct PendingReply {
  WebKitURISchemeRequest* request;  // one reference, released when finished
  Reply reply;
  std::string cors_origin;
};

const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 501: return "Not Implemented";
    default: return "Error";
  }
}

// The page's Content-Security-Policy, sent with every response of the scheme (pages, scripts and
// bridge answers alike). Set once by Shell::build; main thread only.
std::string& page_policy() {
  static std::string policy(kFallbackPolicy);
  return policy;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::string& cors_origin) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  gint64 size = static_cast<gint64>(owned->size());
  GInputStream* stream = reply_stream_new(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_for(status));
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The header list replaces the response's headers, so it carries the content type as well.
  if (!content_type.empty()) soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Security-Policy", page_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (!cors_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", cors_origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", std::string(kAllowedRequestHeaders).c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads straight into the string's own storage in large steps: request bodies can be tens of
// megabytes (uploads), and this runs on the main loop.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  constexpr std::size_t kStep = 4u << 20;
  std::size_t size = 0;
  for (;;) {
    if (body.size() - size < kStep) body.resize(std::max(body.size() * 2, size + kStep));
    gssize n = g_input_stream_read(stream, body.data() + size, kStep, nullptr, nullptr);
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  body.resize(size);
  g_object_unref(stream);
  return body;
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

void open_in_system_browser(const std::string& uri) {
  OpenerService::open(uri, [](std::string error) {
    if (!error.empty()) spdlog::warn("shell: new window not opened: {}", error);
  });
}

bool is_web_address(const std::string& uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

}  // namespace

void choose_renderer() {
  RenderNodes nodes = probe_render_nodes();
  // Without a GPU every composited frame is rasterised and composited by a software OpenGL:
  // while an answer streams that costs 130 to 220 ms a frame in a 1100 x 800 window, where
  // WebKit's own CPU painting without compositing keeps the same frame near 10 ms. A user who
  // asks WebKit for compositing (WEBKIT_FORCE_COMPOSITING_MODE) keeps it.
  paint_without_compositing = nodes != RenderNodes::kUsable && !std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
  if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;  // the user decided already
  // With no render node at all WebKit's DMA-BUF renderer paints through shared memory by itself
  // (and WebDriver screenshots keep working); a node that exists but cannot be opened is what
  // leaves the window blank, so only then is the older renderer chosen.
  if (nodes == RenderNodes::kUnusable) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// plugin:window|... over the live main window.
class Shell::WindowService final : public Service {
 public:
  explicit WindowService(Shell& shell) : shell_(shell) {}

  void call(const Invocation& inv, const Responder& respond) override {
    GtkWindow* window = GTK_WINDOW(shell_.window_);
    if (!window) return respond.reject("the main window does not exist");
    GdkWindow* gdk = gtk_widget_get_window(shell_.window_);
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    int scale = gtk_widget_get_scale_factor(shell_.window_);
    const std::string& op = inv.operation;
    if (op == "title") return respond.resolve(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    if (op == "inner_size") {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(shell_.view_), &a);
      return respond.resolve({{"width", a.width * scale}, {"height", a.height * scale}});
    }
    if (op == "outer_size") {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      return respond.resolve({{"width", w * scale}, {"height", h * scale}});
    }
    if (op == "scale_factor") return respond.resolve(scale);
    if (op == "is_visible") return respond.resolve(static_cast<bool>(gtk_widget_get_visible(shell_.window_)));
    if (op == "is_focused") return respond.resolve(static_cast<bool>(gtk_window_is_active(window)));
    if (op == "is_maximized") return respond.resolve(static_cast<bool>(gtk_window_is_maximized(window)));
    if (op == "is_minimized") return respond.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (op == "is_fullscreen") return respond.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (op == "is_resizable") return respond.resolve(static_cast<bool>(gtk_window_get_resizable(window)));
    if (op == "is_decorated") return respond.resolve(static_cast<bool>(gtk_window_get_decorated(window)));
    respond.reject(not_supported_text(respond.command()), 501);
  }

 private:
  Shell& shell_;
};

Shell::Shell(const AppContext& context, const UserDirs& dirs, Bridge& bridge, ShellOptions options)
    : context_(context),
      dirs_(dirs),
      bridge_(bridge),
      options_(std::move(options)),
      gate_(make_bridge_key(), options_.dev_origin),
      window_service_(new WindowService(*this)) {}

Shell::~Shell() {
  if (window_) gtk_widget_destroy(window_);
  if (web_context_) g_object_unref(web_context_);
  delete window_service_;
}

Service& Shell::window_service() { return *window_service_; }

Status Shell::build() {
  page_policy() = shell_content_security_policy(context_.assets);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", dirs_.data.c_str(), "base-cache-directory", dirs_.cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                               (dirs_.data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(web_context_, kScheme, &Shell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
  }

  // The scripts run only in the main frame, and only on the shell's own origins: a foreign page or
  // frame never holds the bridge or its key.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::vector<std::string> patterns = gate_.script_patterns();
  std::vector<const char*> allow;
  for (const std::string& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  for (std::size_t i = 0; i < context_.scripts.size(); ++i) {
    std::string source = context_.scripts[i];
    if (i == 0) {
      Result<std::string> core = gate_.prepare_core(source);
      if (!core) {
        g_object_unref(content);
        return fail(core.error());
      }
      source = std::move(core.value());
    }
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "is-controlled-by-automation", options_.automation, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (paint_without_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    spdlog::info("shell: no usable GPU render node, painting without compositing");
  }
  if (!options_.dev_origin.empty()) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  g_signal_connect(view_, "create", G_CALLBACK(&Shell::on_create), this);
  // WebDriver's "close window" (and a script's window.close()) ends the app like closing the window.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     if (shell->window_) gtk_widget_destroy(shell->window_);
                   }),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Shell::on_decide_policy), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&Shell::on_load_failed), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), context_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), context_.window.width, context_.window.height);
  gtk_window_set_icon_name(GTK_WINDOW(window_), context_.identity.identifier.c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  install_download_handler(web_context_, GTK_WINDOW(window_), options_.automation,
                           static_cast<mode_t>(options_.user_umask));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     shell->window_ = nullptr;
                     shell->view_ = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);

  webkit_web_view_load_uri(view_, context_.window.entry_url.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(GTK_WINDOW(window_));
  spdlog::info("shell: main window opened on {}", context_.window.entry_url);
  return ok_status();
}

int Shell::run() {
  // A terminated app leaves like a closed one, so the cookie jar is still written.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        +[](gpointer) -> gboolean {
          if (gtk_main_level() > 0) gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
  gtk_main();
  return 0;
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with(kIpcPrefix)) return shell->handle_ipc(request);
  shell->serve_asset(request);
}

void Shell::handle_ipc(WebKitURISchemeRequest* request) {
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  std::string method = method_text ? method_text : "GET";
  std::string origin = header(request, "Origin");
  std::string key = header(request, std::string(kKeyHeader).c_str());
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);

  IpcVerdict verdict = gate_.check(IpcHead{method, host, origin, key});
  if (verdict.kind == IpcVerdict::Kind::kRefuse) {
    // Never the key itself: a refused request names only where it came from.
    spdlog::warn("shell: bridge call refused ({}, origin '{}')", verdict.message, origin);
    return finish(request, verdict.status, "application/json", Reply::error(verdict.message, verdict.status).body,
                  verdict.cors_origin);
  }
  const std::string& cors = verdict.cors_origin;
  if (webkit_uri_scheme_request_get_web_view(request) != view_) {
    return finish(request, 403, "application/json", Reply::error("the bridge answers only window main", 403).body,
                  cors);
  }
  if (verdict.kind == IpcVerdict::Kind::kPreflight) return finish(request, 204, "", "", cors);

  std::string_view path = webkit_uri_scheme_request_get_path(request);
  std::string encoded(path.substr(kIpcPrefix.size()));
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) {
    return finish(request, 400, "application/json", Reply::error("the command name is not valid").body, cors);
  }
  std::string command(decoded);
  g_free(decoded);
  std::string content_type = header(request, "Content-Type");
  std::string body = read_body(request);

  g_object_ref(request);
  Responder respond(command, [request, cors](Reply reply) {
    // Any thread: the reply travels to the main loop, which finishes the request there.
    auto* pending = new PendingReply{request, std::move(reply), cors};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<PendingReply*>(data);
          finish(p->request, p->reply.status, p->reply.content_type, std::move(p->reply.body), p->cors_origin);
          g_object_unref(p->request);
          return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<PendingReply*>(data); });
  });
  bridge_.dispatch(command, content_type, std::move(body), respond);
}

void Shell::serve_asset(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  Result<AssetMatch> match = lookup_asset(context_.assets, path ? path : "");
  if (!match) {
    spdlog::error("shell: {}", match.error());
    return finish(request, 404, "text/plain", match.error(), "");
  }
  if (match->fell_back) spdlog::debug("shell: asset {} not found, serving index.html", match->missing_key);
  Result<std::string> bytes = decompress_asset(*match->entry);
  if (!bytes) return finish(request, 500, "text/plain", bytes.error(), "");
  finish(request, 200, std::string(match->entry->content_type), std::move(bytes.value()), "");
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "velmora-agent");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_automation_create_web_view), shell);
  spdlog::info("shell: automation session started");
}

WebKitWebView* Shell::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the one main window; it never gets a window of its own.
  return static_cast<Shell*>(self)->view_;
}

GtkWidget* Shell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // window.open() and friends: web addresses go to the system browser; no second web view.
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (is_web_address(uri)) open_in_system_browser(uri);
  return nullptr;
}

// Window main shows only the shell's own page. WebKit names the main frame's document for certain
// only when its response arrives (or its load fails), so that is where a foreign address is given
// up: it is never shown, the app's page stays, and a web address goes to the system browser, as
// window.open does. Subframes are not affected.
void Shell::keep_main_on_own_page(const std::string& uri) {
  MainFrameTarget target = main_frame_target(uri, options_.dev_origin);
  if (target == MainFrameTarget::kSystemBrowser) open_in_system_browser(uri);
  std::string origin = origin_of(uri);
  spdlog::info("shell: window main stays on its page; {} not shown", origin.empty() ? "an address" : origin);
}

gboolean Shell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  std::string uri = failing_uri ? failing_uri : "";
  if (main_frame_target(uri, shell->options_.dev_origin) == MainFrameTarget::kOwn) return FALSE;
  // Given up by the response decision below, or by a later navigation: handled already.
  bool handled =
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  // A foreign address that could not be reached gets no error page in window main either.
  if (!handled) shell->keep_main_on_own_page(uri);
  return TRUE;
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* req = webkit_response_policy_decision_get_request(response);
    std::string uri = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
    if (main_frame_target(uri, shell->options_.dev_origin) == MainFrameTarget::kOwn) return FALSE;
    webkit_policy_decision_ignore(decision);
    shell->keep_main_on_own_page(uri);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (is_web_address(uri)) open_in_system_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A navigation: decided here, before its request leaves. The page never loads anything but its
  // own documents (its policy allows no frames either), so a foreign address is never requested:
  // a web address asked for by GET goes to the system browser, anything else (a form's POST,
  // data:, file:) nowhere.
  NavigationVerdict verdict =
      navigation_verdict(uri, req ? webkit_uri_request_get_http_method(req) : "GET", shell->options_.dev_origin);
  if (verdict == NavigationVerdict::kAllow) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::kSystemBrowser) open_in_system_browser(uri);
  std::string origin = origin_of(uri);
  spdlog::info("shell: navigation to {} not made", origin.empty() ? "an address" : origin);
  return TRUE;
}

}  // namespace velmora
