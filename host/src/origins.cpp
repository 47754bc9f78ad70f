/*
 * Reduces URLs to origins and judges navigations by comparing them. navigation_verdict builds on
 * main_frame_target, which builds on origin_of; an unparsable URL yields an empty origin, which
 * matches nothing and ends in a refusal.
 */
#include "origins.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "text.h"

namespace velmora {
namespace {

int default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  // The same value GLib gives for a missing port, so for other schemes a written port stays in the
  // origin.
  return -1;
}

}  // namespace

std::string origin_of(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return "";
  std::string scheme = lower(g_uri_get_scheme(uri));
  std::string out;
  if (scheme == "blob") {
    out = origin_of(g_uri_get_path(uri));
  } else if (const char* host = g_uri_get_host(uri); host && *host) {
    out = scheme + "://" + lower(host);
    int port = g_uri_get_port(uri);
    if (port != -1 && port != default_port(scheme)) out += ":" + std::to_string(port);
  }
  g_uri_unref(uri);
  return out;
}

MainFrameTarget main_frame_target(std::string_view url, std::string_view dev_origin) {
  std::string origin = origin_of(url);
  if (!origin.empty() && (origin == kOwnOrigin || (!dev_origin.empty() && origin == dev_origin))) {
    return MainFrameTarget::kOwn;
  }
  std::string head = lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  if (!origin.empty() && (head.starts_with("http://") || head.starts_with("https://"))) {
    return MainFrameTarget::kSystemBrowser;
  }
  return MainFrameTarget::kRefused;
}

NavigationVerdict navigation_verdict(std::string_view url, const char* method, std::string_view dev_origin) {
  MainFrameTarget target = main_frame_target(url, dev_origin);
  // about:blank has no host, so main_frame_target refuses it; it needs its own test here.
  if (target == MainFrameTarget::kOwn || url == "about:blank") return NavigationVerdict::kAllow;
  std::string m = method ? lower(method) : "get";
  // Handing over an address carries no request body, so a POST is refused instead.
  if (target == MainFrameTarget::kSystemBrowser && (m == "get" || m == "head")) {
    return NavigationVerdict::kSystemBrowser;
  }
  return NavigationVerdict::kRefuse;
}

}  // namespace velmora
