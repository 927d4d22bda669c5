/*
 * Finds an asset by binary search over the path-sorted table from assets(), then unpacks it with
 * brotli into a buffer of the recorded size.
 */
#include "app_lib/ui/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace app_lib::ui {

const Asset* find_asset(std::string_view path) {
  auto table = assets();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != table.end() && it->path == path ? &*it : nullptr;
}

std::optional<base::Bytes> decompress(const Asset& asset) {
  base::Bytes out(asset.size);
  // In: the room in out. After the call: the bytes produced, so a stream shorter than recorded is
  // caught too.
  size_t written = out.size();
  if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &written,
                              out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      written != asset.size)
    return std::nullopt;
  return out;
}

}  // namespace app_lib::ui
