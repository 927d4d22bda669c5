#include "app_lib/shell/shell_config.h"

#include "app_lib/ui/assets.h"

namespace app_lib {

bool is_interface_uri(std::string_view uri) {
  return uri.size() > kAssetOrigin.size() && uri.starts_with(kAssetOrigin) &&
         uri[kAssetOrigin.size()] == '/';
}

std::string content_security_policy() {
  std::string script_src = "'self'";
  for (std::string_view hash : ui::inline_script_hashes()) {
    script_src += " '";
    script_src += hash;
    script_src += "'";
  }
  // Hashes go to script-src only: a hash in style-src would switch off 'unsafe-inline', on
  // which the boot page and the interface's inline styles rely. The bridge is WebKit's script
  // message channel, not a fetch, so connect-src names no http origin: an http endpoint there
  // would let the page reach whatever listens on loopback port 80.
  return "default-src 'self'; script-src " + script_src +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' data: "
         "blob:; font-src 'self' data:; connect-src 'self' ipc: ipc://localhost";
}

base::Result<ShellConfig, std::string> build_shell_config() {
  ShellConfig config{
      .product_name = std::string(kProductName),
      .version = std::string(kReleaseVersion),
      .identifier = std::string(kApplicationId),
      .window = {.label = "main",
                 .title = "Tavrin Messenger",
                 .content = "index.html",
                 .icon = "favicon.svg",
                 .width = 1320,
                 .height = 860,
                 .min_width = 1200,
                 .min_height = 680},
      .content_security_policy = content_security_policy(),
  };
  if (!ui::find_asset("/" + config.window.content))
    return base::fail("the interface has no page " + config.window.content);
  return config;
}

}  // namespace app_lib
