// The desktop shell: the GTK main window `main` with its WebKit web view, the velmora scheme that
// serves the embedded page and carries the bridge (/ipc/), the injected scripts, new-window
// handling, what the main frame may show, and WebDriver automation. Lives on the GTK main thread; every reply from a service,
// whatever its thread, is carried back to that thread before the web view sees it.
// Borrows the context, the bridge and the directories; they must outlive the shell.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app_context.h"
#include "bridge.h"
#include "bridge_gate.h"
#include "paths.h"
#include "velmora/result.h"

namespace velmora {

struct ShellOptions {
  bool automation = false;    // --automation: WebKitWebDriver may drive the main window
  std::string dev_origin;     // origin of the development server, when the page is loaded from one
  unsigned user_umask = 022;  // the umask the app was started with (it runs under 077 itself)
};

// Where WebKit's DMA-BUF renderer would paint nothing (a GPU render node that is present but
// cannot be opened), picks the older renderer; without a usable node the window later paints
// without compositing. Must run before any WebKit object exists.
void choose_renderer();

class Shell {
 public:
  Shell(const AppContext& context, const UserDirs& dirs, Bridge& bridge, ShellOptions options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The window's own operations (plugin:window|...), answered from the live window.
  Service& window_service();

  // Creates the web context, the window and its web view and starts loading the entry page.
  Status build();
  // Runs the GTK main loop until the main window closes.
  int run();

 private:
  class WindowService;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void handle_ipc(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);

  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  void keep_main_on_own_page(const std::string& uri);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                 gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

  const AppContext& context_;
  const UserDirs& dirs_;
  Bridge& bridge_;
  ShellOptions options_;
  BridgeGate gate_;  // this launch's key; the own and development origins
  WindowService* window_service_;

  WebKitWebContext* web_context_ = nullptr;  // owned
  GtkWidget* window_ = nullptr;              // owned by GTK once shown
  WebKitWebView* view_ = nullptr;            // owned by window_
};

}  // namespace velmora
