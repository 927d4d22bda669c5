// The HTTP clients of the servers that are not relays of the profile's swarm (the relay
// registry, relays serving as relay-list mirrors, the bootstrap anchors), built from the
// profile's outbound transport, with a key-pinned client wherever a pin is known for a base;
// and the reader of their answer bodies under a hard byte cap. Clients are shareable handles
// (copies share one connection pool); the functions are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_lib/lan/lan_config.h"
#include "base/bytes.h"
#include "base/result.h"
#include "http/capped_body.h"
#include "http/client.h"
#include "messenger_app/face/transport.h"
#include "messenger_gateway_client/spki_pin.h"

namespace messenger_app::face {
class FirstContact;
}

namespace app_lib::lan {

using messenger_app::face::TransportConfig;
using messenger_gateway_client::spki_pin::SpkiPin;

// Callers compare a failure with this text byte for byte to tell an over-size answer from
// other failures.
inline constexpr std::string_view kSourceBodyTooLarge = "ответ источника превышает предел тела";
inline constexpr std::string_view kClientUnavailable = "HTTP client unavailable";
// The cap of descriptor lists (relay lists have theirs by the relays they must name, as
// messenger_registration::relays::relay_list_body_cap gives).
inline constexpr uint64_t kDescriptorBodyCap = 8 * 1024 * 1024;

// A key pin known for one base URL, matched against bases byte for byte.
struct BasePin {
  std::string base;
  SpkiPin pin;
};

// Connects within 5 s and ends a request after 8 s, through the transport's proxy. Trusts,
// beside the system roots, the record's trimmed CA file when it holds a PEM certificate, else
// the shipped "ca.crt" (a configured file that is missing or no certificate is reported on
// standard error). Fails with the transport's proxy refusal or "HTTP client unavailable".
base::Result<http::Client, std::string> registry_http_client(const LanConfig& record,
                                                             const TransportConfig& transport);
// The same time-outs and proxy, with the system roots only.
base::Result<http::Client, std::string> chain_http_client(const TransportConfig& transport);

// For a base that has a pin (the first entry whose base equals it exactly), a client pinned to
// that key with a 10 s request time-out, or nothing when it cannot be built: a pinned base is
// never reached over the shared client. Any other base gets a copy of the shared client. The
// pinned client is the one `gateways` builds.
std::optional<http::Client> source_client(messenger_app::face::FirstContact& gateways,
                                          const http::Client& shared, std::span<const BasePin> pins,
                                          std::string_view base, const TransportConfig& transport);

// "failed to convert header to a str", "cannot parse integer from empty string", "invalid digit
// found in string", "number too large to fit in target type", the size-cap text, or the read
// failure's own text.
std::string_view body_refusal_text(const http::BodyRefusal& refusal);

// The whole body under `cap` bytes (http::read_body_under_cap), failures as their texts.
base::Result<base::Bytes, std::string> read_capped_body(http::Response response, uint64_t cap);

}  // namespace app_lib::lan
