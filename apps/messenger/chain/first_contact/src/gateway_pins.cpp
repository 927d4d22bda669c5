/*
 * Remembers the SPKI pins of gateways for the life of the process and builds gateway clients with
 * them. Targets go in through remember_gateway_pins, and later clients look their pin up by
 * normalised base. One book is shared by all callers, with a mutex around its map. The report
 * shows which rule covers a base and whether a client would be refused.
 */
#include "messenger_app/first_contact/gateway_pins.h"

#include "json/codec.h"

namespace messenger_app::first_contact {

namespace gw = messenger_gateway_client;

std::optional<SpkiPin> GatewayPinBook::lookup(std::string_view base) const {
  // The key is worked out before the lock is taken, so the mutex covers only the map search. The
  // pin is returned by value and stays valid after a later record.
  std::string key = base_key(base);
  std::lock_guard lock(mutex_);
  auto found = pins_.find(key);
  if (found == pins_.end()) return std::nullopt;
  return found->second;
}

void GatewayPinBook::record(std::span<const GatewayTarget> targets) {
  std::lock_guard lock(mutex_);
  for (const GatewayTarget& target : targets) {
    // The url is used as the key unchanged, so it must already be in base_key form or lookup will
    // miss it. A newer pin replaces the older one, while a target without a pin leaves a
    // remembered pin in place.
    if (target.pin) pins_.insert_or_assign(target.url, *target.pin);
  }
}

GatewayPinBook& gateway_pin_book() {
  // A function-local static is built on first use, and C++ makes that first use safe across
  // threads.
  static GatewayPinBook book;
  return book;
}

void remember_gateway_pins(std::span<const GatewayTarget> targets) {
  gateway_pin_book().record(targets);
}

std::optional<SpkiPin> gateway_pin_for_base(std::string_view base) {
  return gateway_pin_book().lookup(base);
}

base::Result<GatewayClient, GatewayError> gateway_client(std::string_view base,
                                                         const TransportConfig& transport) {
  std::string key = base_key(base);
  return GatewayClient::for_gateway(key, transport, gateway_pin_for_base(key));
}

base::Result<GatewayClient, GatewayError> gateway_client_for(const GatewayTarget& target,
                                                             const TransportConfig& transport) {
  // The target's own pin wins over the remembered one. With neither, the client is built with no
  // pin and for_gateway decides whether that is allowed.
  auto pin = target.pin ? target.pin : gateway_pin_for_base(target.url);
  return GatewayClient::for_gateway(target.url, transport, pin);
}

// Reports on a base without sending a request. The source is "unset" for an empty base,
// "bootstrap-file" when a pin is remembered, and otherwise the exemption that applies to an
// unpinned base.
GatewayPinReport gateway_pin_report(std::string_view base) {
  GatewayPinReport report{.base = base_key(base)};
  if (report.base.empty()) {
    report.source = "unset";
    return report;
  }
  auto pin = gateway_pin_for_base(report.base);
  if (pin) {
    report.source = "bootstrap-file";
    report.spki_sha256 = pin->to_hex();
  } else {
    switch (gw::unpinned_exemption(report.base)) {
      case gw::UnpinnedExemption::Loopback:
        report.source = "loopback";
        break;
      case gw::UnpinnedExemption::Onion:
        report.source = "onion";
        break;
      case gw::UnpinnedExemption::None:
        report.source = "none";
        break;
    }
  }
  // This client is built only to learn whether construction is refused, and is then dropped.
  auto client = GatewayClient::for_gateway(report.base, TransportConfig::direct(), pin);
  if (!client) report.refusal = gateway_refusal_name(client.error());
  return report;
}

std::string to_json(const GatewayPinReport& report) { return wire_json::to_json(report); }

std::string gateway_refusal_name(const GatewayError& error) {
  // The debug form of a kind without fields is its bare name.
  return gw::debug(error);
}

}  // namespace messenger_app::first_contact
