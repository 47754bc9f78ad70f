// The page's files, compiled into the program Brotli-compressed, and the lookup that maps a request
// path of the velmora scheme onto one of them. Tables are static data generated at build time by
// tools/embed_assets.cpp; everything here is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "velmora/result.h"

namespace velmora {

struct AssetEntry {
  std::string_view path;          // absolute, e.g. "/index.html"; the table is sorted by it
  std::string_view content_type;  // derived from the extension at build time
  const unsigned char* data;      // Brotli stream
  std::size_t size;               // compressed size
  std::size_t original_size;
  std::string_view script_hash;  // "sha256-<base64>" for scripts, empty otherwise
};

using AssetTable = std::span<const AssetEntry>;

struct AssetMatch {
  const AssetEntry* entry;
  bool fell_back;           // served "index.html" because nothing else matched
  std::string missing_key;  // the key that had no asset, when fell_back
};

// Drops one leading "/", maps "" to "index.html", then tries the key, key + ".html",
// key + "/index.html" and finally "index.html". Fails with "asset not found: <path>".
Result<AssetMatch> lookup_asset(AssetTable table, std::string_view request_path);

// Exact lookup by absolute path ("/index.html"); nullptr when absent.
const AssetEntry* find_asset(AssetTable table, std::string_view absolute_path);

Result<std::string> decompress_asset(const AssetEntry& entry);

// The Content-Security-Policy every response of the shell's scheme carries: the "shell" policy the
// page build wrote into /content-security-policy.json, else kFallbackPolicy (a page built without
// one still runs its own scripts and nothing else).
inline constexpr std::string_view kFallbackPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
std::string shell_content_security_policy(AssetTable table);

namespace generated {
// The built page (ui/dist) and the scripts the host injects (host/bridge).
extern const AssetTable ui_assets;
extern const AssetTable bridge_scripts;
}  // namespace generated

}  // namespace velmora
