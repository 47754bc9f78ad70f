// The application context: identity, main-window settings, the embedded page and the injected
// scripts, fixed at build time (the permission table is static data in permissions.cpp). Built once at start on a dedicated thread with an 8 MiB
// stack and read-only afterwards, so any thread may read it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "assets.h"
#include "velmora/result.h"

namespace velmora {

struct Identity {
  std::string product_name = "Velmora Agent";
  std::string version = "0.1.0";
  std::string identifier = "org.tessarine.agent";
};

struct WindowConfig {
  std::string label = "main";
  std::string title;
  int width = 1100;
  int height = 800;
  std::string entry_url;  // velmora://localhost/index.html, or the development server
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  AssetTable assets;
  std::vector<std::string> scripts;  // injected at document start, in this order
};

inline constexpr const char* kScheme = "velmora";
inline constexpr const char* kEntryUrl = "velmora://localhost/index.html";

// The scripts of host/bridge in injection order.
inline constexpr const char* kInjectedScripts[] = {"/bridge_core.js", "/notification.js", "/link_opener.js",
                                                   "/window_open.js"};

Result<AppContext> build_app_context(AssetTable assets, AssetTable scripts, std::string dev_url);

// The context is built on a thread of its own with this stack, whatever the main thread's limit is.
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for it to end. False
// (errno set) when the thread could not be started; `work` then never ran.
bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

// Runs build_app_context on a thread with an 8 MiB stack and waits for it. Exits the process
// (status 101, one line on stderr) when the context cannot be made.
AppContext load_app_context_on_thread(AssetTable assets, AssetTable scripts, std::string dev_url);

}  // namespace velmora
