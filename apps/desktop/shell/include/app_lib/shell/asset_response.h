// What the shell answers for a request of the page under its own origin: the asset of the
// path, decompressed, with its content type; the boot page for any path that the interface
// does not hold. Pure functions over the compiled table; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

namespace app_lib {

struct AssetResponse {
  std::string_view content_type;
  base::Bytes body;
  bool page = false;      // the boot page: answered with the content security policy
  bool fallback = false;  // the path was not in the table
};

// The standard content type of a file name's extension.
std::string_view content_type_of(std::string_view path);

// The asset of `path`, or the boot page with the line "Asset `{path}` not found; fallback to
// index.html" on standard error.
AssetResponse serve_asset(std::string_view path);

}  // namespace app_lib
