// velmora-agent: registers the services, builds the application context on its own thread, then
// runs the shell on the main thread until the window closes.
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_context.h"
#include "app_service.h"
#include "bridge.h"
#include "http_service.h"
#include "log_service.h"
#include "notification_service.h"
#include "opener_service.h"
#include "origins.h"
#include "paths.h"
#include "shell.h"
#include "store_service.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "velmora-agent: fatal: %s\n", message.c_str());
  std::exit(1);
}

std::string shell_version() {
  return "webkitgtk " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

}  // namespace

int main(int argc, char** argv) {
  // Everything the app and its web processes write (storage, cookies, logs) is the user's alone;
  // set before any child process exists, so they inherit it.
  const mode_t user_umask = umask(077);
  velmora::ShellOptions options;
  options.user_umask = user_umask;
  for (int i = 1; i < argc; ++i) {
    // Anything else (WebKitWebDriver's own flags, GTK's) is not ours to refuse.
    if (std::string(argv[i]) == "--automation") options.automation = true;
  }
  const std::string dev_url = VELMORA_DEV_URL;
  if (!dev_url.empty()) options.dev_origin = velmora::origin_of(dev_url);

  velmora::choose_renderer();
  velmora::Identity identity;
  g_set_prgname(identity.identifier.c_str());
  g_set_application_name(identity.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) fatal("running the application failed: cannot open the display");
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Services, in their order: log, notification, link opener, HTTP client, store.
  velmora::UserDirs dirs = velmora::user_dirs(identity.identifier);
  if (velmora::Status s = velmora::keep_private(dirs.owned()); !s)
    fatal("a service failed to initialise: " + s.error());
  if (velmora::Status s = velmora::install_log_service(dirs.logs); !s)
    fatal("a service failed to initialise: " + s.error());
  velmora::NotificationService notifications(identity.product_name);
  velmora::OpenerService opener;
  velmora::HttpService http({velmora::AllowList::from_endpoints(), dirs.cookie_file()});
  if (velmora::Status s = http.start(); !s) fatal("a service failed to initialise: " + s.error());
  velmora::StoreService store;  // no store until the page loads one

  // The set-up step: nothing to do.

  velmora::AppContext context =
      velmora::load_app_context_on_thread(velmora::generated::ui_assets, velmora::generated::bridge_scripts, dev_url);

  velmora::Bridge bridge;
  velmora::AppService app(context.identity, shell_version());
  velmora::Shell shell(context, dirs, bridge, options);
  bridge.add_service("app", &app);
  bridge.add_service("event", &app);
  bridge.add_service("window", &shell.window_service());
  bridge.add_service("notification", &notifications);
  bridge.add_service("opener", &opener);
  bridge.add_service("http", &http);
  bridge.add_service("store", &store);

  if (velmora::Status s = shell.build(); !s) fatal("running the application failed: " + s.error());
  int status = shell.run();
  (void)http.stop();  // saves the cookie jar; a failure is logged
  spdlog::info("shell: exit");
  return status;
}
