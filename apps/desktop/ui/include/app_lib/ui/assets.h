// The interface files compiled into the program: each served path with its brotli-compressed
// bytes, the CSP hash sources of the page's inline scripts and of the bridge script, and the
// bridge script itself. Generated at build time from the bundler's output; read-only, any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace app_lib::ui {

struct Asset {
  std::string_view path;                // begins with "/"
  std::span<const uint8_t> compressed;  // brotli
  size_t size = 0;                      // bytes once decompressed
};

// Every asset, sorted by path.
std::span<const Asset> assets();

// The asset of exactly this path, or nothing.
const Asset* find_asset(std::string_view path);

// The served bytes; nothing when the compressed bytes do not decompress to the recorded size.
std::optional<base::Bytes> decompress(const Asset& asset);

// The CSP hash sources ("sha256-<base64>") of the inline scripts, the page's first.
std::span<const std::string_view> inline_script_hashes();

// The script that the shell puts into the page before the page's own scripts run.
std::string_view page_bridge_script();

}  // namespace app_lib::ui
