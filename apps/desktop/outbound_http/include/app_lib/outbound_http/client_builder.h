// HTTP client options for a transport: the one proxy it names set for every request (the
// environment's proxy settings never apply), or none for a direct transport. Time-outs, body
// caps and pins are the caller's to add. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "http/client.h"
#include "messenger_app/face/transport.h"

namespace app_lib::outbound_http {

inline constexpr std::string_view kProxyRequired = "proxy required";
inline constexpr std::string_view kInvalidProxy = "invalid proxy";

// With the use-proxy flag: the trimmed proxy URL with socks5 and socks4 read as socks5h and
// socks4a (a bare host and port as socks5h), "proxy required" when there is none and "invalid
// proxy" when the HTTP client takes no such proxy. Without it: "proxy required" when the
// transport requires one, else options without proxy.
base::Result<http::ClientOptions, std::string> builder(
    const messenger_app::face::TransportConfig& transport);

}  // namespace app_lib::outbound_http
