/*
 * Finds compiled-in files by path, unpacks them with Brotli and picks the security policy for
 * responses. find_asset does the exact search, which lookup_asset repeats over several spellings
 * of a request and shell_content_security_policy uses for its own file. The policy function turns
 * a missing, corrupt or malformed file into kFallbackPolicy rather than an error.
 */
#include "assets.h"

#include <nlohmann/json.hpp>

#include <brotli/decode.h>

#include <algorithm>

namespace velmora {

const AssetEntry* find_asset(AssetTable table, std::string_view absolute_path) {
  // Binary search: in an unsorted table, paths that exist could look absent.
  auto it = std::lower_bound(table.begin(), table.end(), absolute_path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table.end() || it->path != absolute_path) return nullptr;
  return &*it;
}

Result<AssetMatch> lookup_asset(AssetTable table, std::string_view request_path) {
  std::string key(request_path.starts_with('/') ? request_path.substr(1) : request_path);
  if (key.empty()) key = "index.html";

  // A request for "/docs" tries "/docs", "/docs.html" and "/docs/index.html" in that order, so an
  // exact file wins.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const AssetEntry* e = find_asset(table, "/" + candidate)) return AssetMatch{e, false, {}};
  }
  if (const AssetEntry* e = find_asset(table, "/index.html")) return AssetMatch{e, true, key};
  return fail("asset not found: " + std::string(request_path));
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.original_size, '\0');
  // Goes in as the buffer's capacity and comes back as the decoded length, which must equal the
  // recorded size.
  std::size_t decoded = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(entry.size, entry.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.original_size) {
    return fail("asset " + std::string(entry.path) + " is corrupt");
  }
  return out;
}

std::string shell_content_security_policy(AssetTable table) {
  const AssetEntry* file = find_asset(table, "/content-security-policy.json");
  if (!file) return std::string(kFallbackPolicy);
  Result<std::string> text = decompress_asset(*file);
  if (!text) return std::string(kFallbackPolicy);
  // With exceptions off, a parse failure gives a discarded value, which is not an object and so
  // ends in the fallback.
  nlohmann::json policies = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  auto shell = policies.is_object() ? policies.find("shell") : policies.end();
  if (!policies.is_object() || shell == policies.end() || !shell->is_string()) return std::string(kFallbackPolicy);
  std::string policy = shell->get<std::string>();
  // A header value: one line of visible text.
  bool one_line = !policy.empty() && policy.find_first_of("\r\n") == std::string::npos;
  return one_line ? policy : std::string(kFallbackPolicy);
}

}  // namespace velmora
