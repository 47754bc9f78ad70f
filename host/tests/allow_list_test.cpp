// The HTTP client's allow-list, read the way libcurl reads URLs.
#include <gtest/gtest.h>

#include "allow_list.h"
#include "velmora/endpoints.h"

namespace velmora {
namespace {

struct UrlCase {
  const char* url;
  bool allowed;
};

// The committed local settings: three loopback hosts over plain http.
AllowList local_list() {
  return AllowList({allow_entry_for("http", "127.0.0.1", 8787), allow_entry_for("http", "127.0.0.1", 8788),
                    allow_entry_for("http", "localhost", 8789)});
}

// A hosted build: https hosts; plain http in the settings does not admit plain http.
AllowList hosted_list() {
  return AllowList({allow_entry_for("https", "api.velmora.example", 443),
                    allow_entry_for("https", "cloud.appwrite.example", 443),
                    allow_entry_for("http", "portal.velmora.example", 80)});
}

void expect_table(const AllowList& list, std::initializer_list<UrlCase> cases) {
  for (const UrlCase& c : cases) {
    Result<UrlHandle> r = list.check(c.url);
    EXPECT_EQ(r.ok(), c.allowed) << c.url;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), std::string(kUrlNotAllowed) + c.url);
    }
  }
}

TEST(AllowList, LocalSettings) {
  expect_table(local_list(), {
                                 {"http://127.0.0.1:8787/api", true},
                                 {"http://127.0.0.1:8787/api/ai/chat", true},
                                 {"http://127.0.0.1:8787/api/insights?org=1&limit=5", true},
                                 {"http://127.0.0.1:8787", true},
                                 {"http://127.0.0.1:8787/", true},
                                 {"http://127.0.0.1:8788/v1/account/sessions/email", true},
                                 {"http://127.0.0.1:8788/v1?x=1#frag", true},
                                 {"http://localhost:8789/ai-feed", true},
                                 {"http://LOCALHOST:8789/account", true},
                                 {"HTTP://127.0.0.1:8787/api", true},
                                 {"http://127.0.0.1:8787/a/../../etc/passwd", true},  // same host: any path
                                 {"http://127.0.0.1:8790/", false},                   // other port
                                 {"http://127.0.0.1/api", false},                     // default port 80
                                 {"http://127.0.0.1:80/api", false},
                                 {"https://127.0.0.1:8787/api", false},  // scheme is part of the entry
                                 {"http://localhost:8787/api", false},   // a different name for the same machine
                                 {"http://127.0.0.2:8787/api", false},
                                 {"http://[::1]:8787/api", false},
                                 {"http://127.0.0.1.:8787/api", false},  // trailing dot
                                 {"http://127.0.0.1:8787@evil.example/", false},
                                 {"http://user:pw@127.0.0.1:8787/api", false},
                                 {"http://127.0.0.1:8787\\@evil.example/", false},
                                 {"http://127.0.0.1:8787\\api", false},
                                 {"http://%31%32%37.0.0.1:8787/api", false},
                                 {"http://127.0.0.1%2f:8787/api", false},
                                 {"http://127.0.0.1:8787 /api", false},
                                 {"http://127.0.0.1:8787/api\n", false},
                                 {"ftp://127.0.0.1:8787/api", false},
                                 {"file:///etc/passwd", false},
                                 {"127.0.0.1:8787/api", false},
                                 {"//127.0.0.1:8787/api", false},
                                 {"", false},
                                 {"not a url", false},
                                 {"velmora://localhost/ipc/x", false},
                                 {"http://0x7f000001:8787/api", false},
                                 // libcurl reads one to three slashes after the scheme as the start of the host, so the
                                 // written host is found after them too.
                                 {"http:/127.0.0.1:8787/api", true},
                                 {"http:///127.0.0.1:8787/api", true},
                                 {"http:/0x7f000001:8787/", false},
                                 {"http:///0x7f000001:8787/", false},
                                 {"http:/%31%32%37.0.0.1:8787/", false},
                                 {"http:/2130706433:8787/", false},
                                 {"http:/127.1:8787/", false},
                                 {"HTTP:/0X7F000001:8787/", false},
                                 {"http:0x7f000001:8787/", false},
                                 {"http:////127.0.0.1:8787/", false},
                             });
}

TEST(AllowList, HostedSettings) {
  expect_table(hosted_list(),
               {
                   {"https://api.velmora.example/api/ai/chat", true},
                   {"https://api.velmora.example", true},
                   {"https://api.velmora.example:443/x?token=1", true},
                   {"https://API.Velmora.Example/api", true},
                   {"https://cloud.appwrite.example/v1/account", true},
                   {"https://portal.velmora.example/account", true},
                   {"http://portal.velmora.example/account", false},  // plain http to a non-loopback host
                   {"http://api.velmora.example/api", false},
                   {"https://api.velmora.example:8443/api", false},
                   {"https://api.velmora.example./api", false},
                   {"https://api.velmora.example@evil.example/", false},
                   {"https://evil.example/?https://api.velmora.example/", false},
                   {"https://evil.example/https://api.velmora.example", false},
                   {"https://api.velmora.example.evil.example/", false},
                   {"https://evilapi.velmora.example/", false},
                   {"https://velmora.example/", false},
                   {"https://api%2evelmora.example/", false},
                   {"https://api.velmora.example%2f@evil.example/", false},
                   {"https://[::1]/api", false},
                   {"https://[2001:db8::1]/api", false},
                   {"https://api.velmora.example\\.evil.example/", false},
               });
}

TEST(AllowList, EntriesFollowTheLoopbackRule) {
  AllowEntry local = allow_entry_for("http", "127.0.0.1", 8787);
  EXPECT_EQ(local.scheme, "http");
  AllowEntry remote = allow_entry_for("http", "Portal.Example", 80);
  EXPECT_EQ(remote.scheme, "https");
  EXPECT_EQ(remote.host, "portal.example");
  EXPECT_EQ(remote.port, 443);
  EXPECT_EQ(allow_entry_for("http", "127.evil.example", 8787).scheme, "https");
}

TEST(AllowList, LoopbackMeansALoopbackLiteralOrLocalhost) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.3.9", true},
      {"[::1]", true},
      {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"10.0.0.1", false},
      {"128.0.0.1", false},
      {"127.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"127.0.0.1.", false},
      {"localhost.evil.example", false},
      {"0x7f000001", false},
      {"[::2]", false},
      {"[::ffff:127.0.0.1]", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(AllowList, BuiltFromTheEndpointSettings) {
  AllowList list = AllowList::from_endpoints();
  ASSERT_EQ(list.entries().size(), 3u);
  for (const char* url :
       {velmora::endpoints::kApiUrl, velmora::endpoints::kAppwriteEndpoint, velmora::endpoints::kPortalUrl}) {
    EXPECT_TRUE(list.check(url).ok()) << url;
    EXPECT_TRUE(list.check(std::string(url) + "/any/path?q=1").ok()) << url;
  }
  EXPECT_FALSE(list.check("https://example.com/").ok());
}

TEST(AllowList, RedirectTargetsAreCheckedAfterResolution) {
  AllowList list = local_list();
  Result<UrlHandle> start = list.check("http://127.0.0.1:8787/api/a");
  ASSERT_TRUE(start.ok());
  Result<UrlHandle> same = list.check_redirect(start->get(), "/api/b?x=1");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(url_text(same->get()), "http://127.0.0.1:8787/api/b?x=1");
  EXPECT_TRUE(list.check_redirect(start->get(), "http://127.0.0.1:8788/v1").ok());
  Result<UrlHandle> away = list.check_redirect(start->get(), "https://evil.example/x");
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error(), std::string(kUrlNotAllowed) + "https://evil.example/x");
  EXPECT_FALSE(list.check_redirect(start->get(), "//evil.example/x").ok());
  EXPECT_FALSE(list.check_redirect(start->get(), "http://%31%32%37.0.0.1:8787/api").ok());
  EXPECT_FALSE(list.check_redirect(start->get(), "http://127.0.0.1:8787\\@evil.example/").ok());
  // Scheme-relative and single-slash spellings name a host as well; numeric forms stay refused.
  for (const char* location :
       {"//0x7f000001:8787/x", "///0x7f000001:8787/x", "http:/0x7f000001:8787/x", "http:/2130706433:8788/v1"}) {
    EXPECT_FALSE(list.check_redirect(start->get(), location).ok()) << location;
  }
  EXPECT_TRUE(list.check_redirect(start->get(), "//127.0.0.1:8788/v1").ok());
  EXPECT_TRUE(list.check_redirect(start->get(), "http:/127.0.0.1:8788/v1").ok());
  // A path that merely looks like a host is a path on the current host.
  Result<UrlHandle> path = list.check_redirect(start->get(), "/0x7f000001:8787/x");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(url_text(path->get()), "http://127.0.0.1:8787/0x7f000001:8787/x");
}

TEST(AllowList, LogPartsLeaveOutTheQuery) {
  Result<UrlHandle> r = local_list().check("http://127.0.0.1:8787/api/x?token=secret");
  ASSERT_TRUE(r.ok());
  UrlParts p = url_parts(r->get());
  EXPECT_EQ(p.scheme, "http");
  EXPECT_EQ(p.host, "127.0.0.1");
  EXPECT_EQ(p.path, "/api/x");
  EXPECT_EQ(p.port, 8787);
  EXPECT_EQ(log_address(p), "http://127.0.0.1:8787/api/x");
  Result<UrlHandle> hosted = hosted_list().check("https://api.velmora.example/api?key=secret");
  ASSERT_TRUE(hosted.ok());
  EXPECT_EQ(log_address(url_parts(hosted->get())), "https://api.velmora.example:443/api");
}

}  // namespace
}  // namespace velmora
