// The shell's own origins and what window `main` may show. The page is served from
// velmora://localhost (or, under `make dev`, from the development server); nothing else may become
// the main frame's document: web addresses go to the system browser, other addresses nowhere.
// Pure functions of their arguments; any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view kOwnOrigin = "velmora://localhost";

// "scheme://host[:port]" of an absolute URL, lower case, the default port left out; a blob: URL
// has the origin of the URL inside it. Empty when the URL has no host (data:, about:, garbage).
std::string origin_of(std::string_view url);

enum class MainFrameTarget {
  kOwn,            // the shell's own page: shown
  kSystemBrowser,  // another http(s) address: handed to the system browser, not shown
  kRefused,        // anything else (data:, file:, about:...): not shown
};

// `dev_origin` is the development server's origin, empty in release builds.
MainFrameTarget main_frame_target(std::string_view url, std::string_view dev_origin);

enum class NavigationVerdict {
  kAllow,          // the shell's own documents (and about:blank, which loads nothing)
  kSystemBrowser,  // a web address asked for with GET: not requested here, handed to the browser
  kRefuse,         // anything else: not requested at all
};

// What becomes of a navigation of the web view before its request is made. `method` is the
// request's method (null reads as GET).
NavigationVerdict navigation_verdict(std::string_view url, const char* method, std::string_view dev_origin);

}  // namespace velmora
