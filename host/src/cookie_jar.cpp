/*
 * Keeps cookies in a libcurl share object, which outlasts the easy handles that use it. Loading,
 * adding and listing have no call on the share itself, so each creates a short-lived easy handle,
 * attaches it and works through its cookie options. save writes what cookies() lists in the format
 * load reads back.
 */
#include "cookie_jar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace velmora {
namespace {

// Cleaning up the handle leaves the cookies in place, since they belong to the share.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

std::string errno_text() { return std::strerror(errno); }

}  // namespace

// Only cookies are shared, and no lock callbacks are set, so handles attached to the share must
// not be used from two threads at once.
CookieJar::CookieJar() : share_(curl_share_init()) {
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CookieJar::~CookieJar() { curl_share_cleanup(share_); }

void CookieJar::attach(CURL* easy) const {
  curl_easy_setopt(easy, CURLOPT_SHARE, share_);
  // An empty name turns the cookie engine on without reading a file.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
}

Status CookieJar::load(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail("cannot create " + file.parent_path().string() + ": " + ec.message());
  if (!std::filesystem::exists(file, ec)) return ok_status();

  Easy easy(curl_easy_init());
  attach(easy.get());
  curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, file.c_str());
  // "RELOAD" makes libcurl read the file named above at once, without a transfer.
  if (curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "RELOAD") != CURLE_OK) {
    return fail("cannot read cookies from " + file.string());
  }
  return ok_status();
}

Status CookieJar::add(const std::string& line) {
  Easy easy(curl_easy_init());
  attach(easy.get());
  if (curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK) return fail("bad cookie line");
  return ok_status();
}

std::vector<std::string> CookieJar::cookies() const {
  Easy easy(curl_easy_init());
  attach(easy.get());
  curl_slist* list = nullptr;
  std::vector<std::string> out;
  if (curl_easy_getinfo(easy.get(), CURLINFO_COOKIELIST, &list) == CURLE_OK) {
    for (curl_slist* it = list; it; it = it->next) out.emplace_back(it->data);
  }
  curl_slist_free_all(list);
  return out;
}

Status CookieJar::save(const std::filesystem::path& file) const {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::string text = "# Netscape HTTP Cookie File\n";
  for (const std::string& line : cookies()) text += line + "\n";

  // The temporary file sits in the same directory, so the rename stays on one file system and
  // replaces the old file in one step.
  std::string temp = file.string() + ".XXXXXX";
  int fd = mkstemp(temp.data());  // creates the file with mode 0600
  if (fd < 0) return fail("cannot write " + file.string() + ": " + errno_text());
  fchmod(fd, S_IRUSR | S_IWUSR);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close and unlink may overwrite errno, so its text is taken first.
      std::string why = errno_text();
      close(fd);
      unlink(temp.c_str());
      return fail("cannot write " + file.string() + ": " + why);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data goes to disk before the rename, so a crash cannot leave the new name on unwritten
  // content.
  if (fsync(fd) != 0 || close(fd) != 0) {
    unlink(temp.c_str());
    return fail("cannot write " + file.string() + ": " + errno_text());
  }
  if (rename(temp.c_str(), file.c_str()) != 0) {
    std::string why = errno_text();
    unlink(temp.c_str());
    return fail("cannot replace " + file.string() + ": " + why);
  }
  return ok_status();
}

}  // namespace velmora
