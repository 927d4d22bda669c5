/*
 * Builds the HTTP clients used to ask sources and turns failures to read a body into text. Proxy
 * rules are settled first, and a client is created only if they hold, so a required proxy that is
 * missing ends in an error and not in a direct connection. One client is shared between sources,
 * except for a base with a pin, which gets a client of its own.
 */
#include "messenger_app/first_contact/source_clients.h"

#include <chrono>

#include "base/utf8.h"
#include "messenger_gateway_client/gateway_client.h"

namespace messenger_app::first_contact {
namespace {

using namespace std::chrono_literals;
using RefusalKind = http::BodyRefusal::Kind;

constexpr uint64_t kPinnedRequestSecs = 10;

}  // namespace

base::Result<http::ClientOptions, std::string> proxy_options(
    const messenger_relay_client::TransportConfig& transport) {
  http::ClientOptions options;
  if (transport.use_proxy) {
    std::string_view proxy = transport.proxy_url ? base::trim(*transport.proxy_url) : "";
    // A proxy address that is unset or only whitespace counts as missing.
    if (proxy.empty()) return base::fail(std::string(kProxyRequired));
    options.proxy = messenger_relay_client::normalize_proxy_url(proxy);
    if (!http::proxy_is_supported(*options.proxy)) return base::fail(std::string(kInvalidProxy));
    return options;
  }
  // Reached with the proxy switched off: if the configuration still demands one, refusing here
  // prevents a direct connection.
  if (transport.proxy_required) return base::fail(std::string(kProxyRequired));
  return options;
}

base::Result<http::Client, std::string> source_http_client(
    const messenger_relay_client::TransportConfig& transport,
    const std::optional<std::string>& extra_root_pem) {
  http::ClientOptions options = TRY(proxy_options(transport));
  options.connect_timeout = 5s;
  options.request_timeout = 8s;
  // Text that is not a PEM certificate is skipped without an error, and the client is then built
  // without the extra root.
  if (extra_root_pem && http::is_pem_certificate(*extra_root_pem))
    options.tls.extra_root_pem = *extra_root_pem;
  auto client = http::Client::create(std::move(options));
  if (!client) return base::fail(std::string(kClientUnavailable));
  return std::move(client).value();
}

std::optional<http::Client> source_client(
    const http::Client& shared, std::span<const BasePin> pins, std::string_view base,
    const messenger_relay_client::TransportConfig& transport) {
  for (const auto& entry : pins) {
    // Bases are compared as exact strings, so a trailing slash on one side only means no match and
    // the shared client is used. The first matching entry decides.
    if (entry.base != base) continue;
    // Changed on a copy, so the longer limit applies to this pinned client alone and the caller's
    // configuration keeps its own.
    messenger_relay_client::TransportConfig pinned = transport;
    pinned.timeout_secs = kPinnedRequestSecs;
    auto client = messenger_gateway_client::pinned_http_client_for(entry.pin, pinned);
    // An empty result tells the caller that this source cannot be asked. Falling back to the
    // shared client would contact a pinned base without checking its pin.
    if (!client) return std::nullopt;
    return std::move(client).value();
  }
  return shared;
}

std::string_view body_refusal_text(const http::BodyRefusal& refusal) {
  switch (refusal.kind) {
    case RefusalKind::LengthNotText:
      return "failed to convert header to a str";
    case RefusalKind::LengthEmpty:
      return "cannot parse integer from empty string";
    case RefusalKind::LengthBadDigit:
      return "invalid digit found in string";
    case RefusalKind::LengthTooLarge:
      return "number too large to fit in target type";
    case RefusalKind::OverCap:
      return kSourceBodyTooLarge;
    case RefusalKind::ReadFailed:
      return http::display(refusal.read_error);
    case RefusalKind::BadEncoding:
      return "the body's content coding does not decode";
  }
  // Covers a kind outside the listed values. With no default label, the compiler can warn when a
  // new kind has no case.
  return http::display(refusal.read_error);
}

base::Result<base::Bytes, std::string> read_capped_body(http::Response response, uint64_t cap) {
  auto body = http::read_body_under_cap(std::move(response), cap);
  if (!body) return base::fail(std::string(body_refusal_text(body.error())));
  return std::move(body).value();
}

}  // namespace messenger_app::first_contact
