/*
 * Turns a request path into a response from the compiled-in interface: the asset is looked up and
 * inflated, and its content type comes from its extension. A path with no asset gets index.html
 * instead of an error.
 */
#include "app_lib/shell/asset_response.h"

#include <array>
#include <utility>

#include "app_lib/ui/assets.h"
#include "base/log.h"
#include "base/result.h"

namespace app_lib {

std::string_view content_type_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  // The order does not matter: each extension has its only dot in front, so "/app.mjs" matches
  // ".mjs" and not ".js". Case counts.
  for (const auto& [extension, type] : kTypes)
    if (path.ends_with(extension)) return type;
  return "application/octet-stream";
}

AssetResponse serve_asset(std::string_view path) {
  AssetResponse response;
  const ui::Asset* asset = ui::find_asset(path);
  if (!asset) {
    base::diag("shell", "Asset `" + std::string(path) + "` not found; fallback to index.html");
    asset = ui::find_asset("/index.html");
    response.fallback = true;
  }
  // Without an index.html asset stays null; the check on body catches that too, before asset->path
  // is read.
  auto body = asset ? ui::decompress(*asset) : std::nullopt;
  // The table is checked when the program is built; a page that does not inflate is a fault of
  // the build, not of the request.
  if (!body) base::fatal("shell: the compiled interface does not decompress");
  // The type follows the asset found: "/missing.js" falls back and goes out as text/html with page
  // set.
  response.content_type = content_type_of(asset->path);
  response.body = std::move(*body);
  response.page = asset->path == "/index.html";
  return response;
}

}  // namespace app_lib
