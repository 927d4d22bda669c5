// The HTTP clients of the servers that are not relays of a profile's swarm (the relay registry,
// relays serving as relay-list mirrors, the bootstrap anchors), built from the profile's
// outbound transport, with a key-pinned client wherever a pin is known for a base; and the
// reader of their answer bodies under a hard byte cap. Clients are shareable handles (copies
// share one connection pool); the functions are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "http/capped_body.h"
#include "http/client.h"
#include "messenger_gateway_client/spki_pin.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::first_contact {

// Callers compare a failure with this text byte for byte to tell an over-size answer from
// other failures.
inline constexpr std::string_view kSourceBodyTooLarge = "ответ источника превышает предел тела";
inline constexpr std::string_view kClientUnavailable = "HTTP client unavailable";
inline constexpr std::string_view kProxyRequired = "proxy required";
inline constexpr std::string_view kInvalidProxy = "invalid proxy";
// The cap of descriptor lists (relay lists have theirs by the relays they must name, as
// messenger_registration::relays::relay_list_body_cap gives).
inline constexpr uint64_t kDescriptorBodyCap = 8 * 1024 * 1024;

// A key pin known for one base URL, matched against bases byte for byte.
struct BasePin {
  std::string base;
  messenger_gateway_client::spki_pin::SpkiPin pin;
};

// HTTP client options for a transport: the one proxy it names set for every request (the
// environment's proxy settings never apply), or none for a direct transport. With the use-proxy
// flag: the trimmed proxy URL with socks5 and socks4 read as socks5h and socks4a (a bare host and
// port as socks5h), "proxy required" when there is none and "invalid proxy" when the HTTP client
// takes no such proxy. Without it: "proxy required" when the transport requires one, else
// options without proxy. Time-outs, body caps and pins are the caller's to add.
base::Result<http::ClientOptions, std::string> proxy_options(
    const messenger_relay_client::TransportConfig& transport);

// Connects within 5 s and ends a request after 8 s, through the transport's proxy, trusting
// beside the system roots `extra_root_pem` when it reads as a PEM certificate (left out
// otherwise). Fails with the transport's proxy refusal or "HTTP client unavailable".
base::Result<http::Client, std::string> source_http_client(
    const messenger_relay_client::TransportConfig& transport,
    const std::optional<std::string>& extra_root_pem);

// For a base that has a pin (the first entry whose base equals it exactly), a client pinned to
// that key with a 10 s request time-out, or nothing when it cannot be built: a pinned base is
// never reached over the shared client. Any other base gets a copy of the shared client.
std::optional<http::Client> source_client(const http::Client& shared, std::span<const BasePin> pins,
                                          std::string_view base,
                                          const messenger_relay_client::TransportConfig& transport);

// "failed to convert header to a str", "cannot parse integer from empty string", "invalid digit
// found in string", "number too large to fit in target type", the size-cap text, or the read
// failure's own text.
std::string_view body_refusal_text(const http::BodyRefusal& refusal);

// The whole body under `cap` bytes (http::read_body_under_cap), failures as their texts.
base::Result<base::Bytes, std::string> read_capped_body(http::Response response, uint64_t cap);

}  // namespace messenger_app::first_contact
