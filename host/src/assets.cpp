#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velmora {

const AssetEntry* find_asset(AssetTable table, std::string_view absolute_path) {
  auto it = std::lower_bound(table.begin(), table.end(), absolute_path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table.end() || it->path != absolute_path) return nullptr;
  return &*it;
}

Result<AssetMatch> lookup_asset(AssetTable table, std::string_view request_path) {
  std::string key(request_path.starts_with('/') ? request_path.substr(1) : request_path);
  if (key.empty()) key = "index.html";

  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const AssetEntry* e = find_asset(table, "/" + candidate)) return AssetMatch{e, false, {}};
  }
  if (const AssetEntry* e = find_asset(table, "/index.html")) return AssetMatch{e, true, key};
  return fail("asset not found: " + std::string(request_path));
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.original_size, '\0');
  std::size_t decoded = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(entry.size, entry.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.original_size) {
    return fail("asset " + std::string(entry.path) + " is corrupt");
  }
  return out;
}

}  // namespace velmora
