#include "app_lib/outbound_http/client_builder.h"

#include "base/utf8.h"
#include "messenger_relay_client/transport_config.h"

namespace app_lib::outbound_http {

base::Result<http::ClientOptions, std::string> builder(
    const messenger_app::face::TransportConfig& transport) {
  http::ClientOptions options;
  if (transport.use_proxy) {
    std::string_view proxy = transport.proxy_url ? base::trim(*transport.proxy_url) : "";
    if (proxy.empty()) return base::fail(std::string(kProxyRequired));
    options.proxy = messenger_relay_client::normalize_proxy_url(proxy);
    if (!http::proxy_is_supported(*options.proxy)) return base::fail(std::string(kInvalidProxy));
    return options;
  }
  if (transport.proxy_required) return base::fail(std::string(kProxyRequired));
  return options;
}

}  // namespace app_lib::outbound_http
