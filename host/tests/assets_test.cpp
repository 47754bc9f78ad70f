// Asset lookup over small fixture tables made by the same embedding tool as the real page, and
// the real page's logo.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <pthread.h>

#include <thread>

#include "app_context.h"
#include "assets.h"

namespace velmora::generated {
extern const AssetTable site_fixture;
extern const AssetTable no_index_fixture;
}  // namespace velmora::generated

namespace velmora {
namespace {

struct LookupCase {
  const char* request;
  const char* served;  // absolute path of the asset served
  bool fell_back;
};

TEST(AssetLookup, MapsRequestPathsOntoTheTable) {
  const LookupCase cases[] = {
      {"/", "/index.html", false},
      {"", "/index.html", false},
      {"/index.html", "/index.html", false},
      {"/about", "/about.html", false},
      {"/about.html", "/about.html", false},
      {"/nested", "/nested/index.html", false},
      {"/nested/index.html", "/nested/index.html", false},
      {"/nested/", "/index.html", true},  // "nested/" + ".html" and + "/index.html" both miss
      {"/settings", "/index.html", true},
      {"/auth/sign-in", "/index.html", true},
      {"/app.js", "/app.js", false},
      {"app.js", "/app.js", false},
      {"//app.js", "/index.html", true},  // only one leading slash is dropped
      {"/icon.png", "/icon.png", false},
  };
  for (const LookupCase& c : cases) {
    Result<AssetMatch> m = lookup_asset(generated::site_fixture, c.request);
    ASSERT_TRUE(m.ok()) << c.request;
    EXPECT_EQ(m->entry->path, c.served) << c.request;
    EXPECT_EQ(m->fell_back, c.fell_back) << c.request;
  }
}

TEST(AssetLookup, FallbackNamesTheMissingAsset) {
  Result<AssetMatch> m = lookup_asset(generated::site_fixture, "/settings");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->missing_key, "settings");
}

TEST(AssetLookup, WithoutIndexHtmlUnknownPathsAreErrors) {
  const char* missing[] = {"/", "", "/settings", "/nested/"};
  for (const char* path : missing) {
    Result<AssetMatch> m = lookup_asset(generated::no_index_fixture, path);
    ASSERT_FALSE(m.ok()) << path;
    EXPECT_EQ(m.error(), std::string("asset not found: ") + path);
  }
  Result<AssetMatch> about = lookup_asset(generated::no_index_fixture, "/about");
  ASSERT_TRUE(about.ok());
  EXPECT_EQ(about->entry->path, "/about.html");
}

TEST(AssetLookup, EmptyTableIsAnError) { EXPECT_FALSE(lookup_asset(AssetTable{}, "/").ok()); }

TEST(EmbeddedAssets, DecompressToTheOriginalBytesWithTypes) {
  Result<AssetMatch> m = lookup_asset(generated::site_fixture, "/");
  ASSERT_TRUE(m.ok());
  Result<std::string> html = decompress_asset(*m->entry);
  ASSERT_TRUE(html.ok());
  EXPECT_EQ(*html, "<!doctype html><title>Velmora Agent</title><div id=\"root\"></div>\n");
  EXPECT_EQ(m->entry->content_type, "text/html");
  EXPECT_EQ(find_asset(generated::site_fixture, "/app.js")->content_type, "text/javascript");
  EXPECT_EQ(find_asset(generated::site_fixture, "/icon.png")->content_type, "image/png");
}

TEST(EmbeddedAssets, ScriptsCarryTheirSha256) {
  const AssetEntry* js = find_asset(generated::site_fixture, "/app.js");
  ASSERT_NE(js, nullptr);
  std::string source = "console.log(\"app\");\n";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  EXPECT_EQ(js->script_hash, "sha256-" + std::string(reinterpret_cast<char*>(b64)));
  EXPECT_TRUE(find_asset(generated::site_fixture, "/index.html")->script_hash.empty());
}

TEST(EmbeddedAssets, CorruptDataIsAnError) {
  const unsigned char junk[] = {1, 2, 3, 4};
  AssetEntry bad{"/x", "text/plain", junk, sizeof junk, 10, ""};
  EXPECT_FALSE(decompress_asset(bad).ok());
}

TEST(EmbeddedAssets, ThePageLogoIs512Square) {
  Result<AssetMatch> m = lookup_asset(generated::ui_assets, "/logo.png");
  ASSERT_TRUE(m.ok());
  ASSERT_FALSE(m->fell_back);
  Result<std::string> png = decompress_asset(*m->entry);
  ASSERT_TRUE(png.ok());
  ASSERT_GT(png->size(), 24u);
  auto be32 = [&](std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>((*png)[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
  };
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 512u);
  EXPECT_EQ(be32(20), 512u);
}

TEST(AppContext, LoadsTheInjectedScriptsInOrder) {
  Result<AppContext> ctx = build_app_context(generated::ui_assets, generated::bridge_scripts, "");
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  ASSERT_EQ(ctx->scripts.size(), 4u);
  EXPECT_NE(ctx->scripts[0].find("__VELMORA_SHELL__"), std::string::npos);
  EXPECT_EQ(ctx->window.entry_url, "velmora://localhost/index.html");
  EXPECT_EQ(ctx->window.title, "Velmora Agent");
  EXPECT_EQ(ctx->window.width, 1100);
  EXPECT_EQ(ctx->window.height, 800);
}

TEST(AppContext, FailsWhenAnInjectedScriptIsMissing) {
  Result<AppContext> ctx = build_app_context(generated::ui_assets, generated::site_fixture, "");
  ASSERT_FALSE(ctx.ok());
  EXPECT_NE(ctx.error().find("bridge_core.js"), std::string::npos);
}

TEST(AppContextDeathTest, ExitsWith101WhenTheContextCannotBeMade) {
  EXPECT_EXIT(load_app_context_on_thread(generated::ui_assets, generated::site_fixture, ""),
              ::testing::ExitedWithCode(101), "cannot create the application context");
}

TEST(AppContext, TheBuildingThreadIsAnotherThreadWithTheLargeStack) {
  std::thread::id ran_on;
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_thread_with_stack(kContextStackSize, [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(stack, kContextStackSize);
}

TEST(AppContext, LoadingOnItsThreadGivesTheBuiltContext) {
  AppContext ctx = load_app_context_on_thread(generated::ui_assets, generated::bridge_scripts, "http://localhost:5173");
  EXPECT_EQ(ctx.window.entry_url, "http://localhost:5173");
  EXPECT_EQ(ctx.scripts.size(), 4u);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(PagePolicy, TheBuiltPageCarriesItsPolicyAndAPageWithoutOneGetsAStrictOne) {
  std::string built = shell_content_security_policy(generated::ui_assets);
  // The page build wrote it: own scripts only, nothing may frame the page, no outside script host.
  for (const char* part : {"script-src 'self';", "img-src 'self' data: blob:;", "object-src 'none'", "base-uri 'none'",
                           "frame-ancestors 'none'", "connect-src 'self' "}) {
    EXPECT_NE(built.find(part), std::string::npos) << part << " in " << built;
  }
  EXPECT_EQ(built.find("google"), std::string::npos) << built;
  EXPECT_EQ(shell_content_security_policy(generated::site_fixture), kFallbackPolicy);
}

}  // namespace
}  // namespace velmora
