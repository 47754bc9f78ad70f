// The native HTTP client's cookie jar: one libcurl share object holding the cookies of every
// transfer, loaded from and saved to a Netscape-format file. load() and save() must not run while
// a transfer uses the share (the HTTP service calls them before its worker starts and after it
// stops). Owns the share; outlives every easy handle attached to it.
#pragma once

#include <curl/curl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "velmora/result.h"

namespace velmora {

class CookieJar {
 public:
  CookieJar();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  CURLSH* share() const { return share_; }

  // Creates the file's directory when missing; a missing file is an empty jar.
  Status load(const std::filesystem::path& file);
  // Writes a temporary file (mode 0600) beside `file` and renames it over the old one.
  Status save(const std::filesystem::path& file) const;

  // Adds one cookie, as a "Set-Cookie: ..." line or a Netscape-format line.
  Status add(const std::string& line);
  // Every cookie, as Netscape-format lines.
  std::vector<std::string> cookies() const;

  // Attaches an easy handle to the shared jar and turns its cookie engine on.
  void attach(CURL* easy) const;

 private:
  CURLSH* share_;
};

}  // namespace velmora
