// The process's book of gateway TLS pins that settled bootstrap files vouched for, and the one
// way the messaging core builds a gateway client: through that book, so that a gateway once
// pinned is always reached pinned. The book lives for the process, starts empty and only ever
// gains or replaces entries; every operation holds its mutex for its own lookup or insertions
// only, from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/first_contact/gateway_targets.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::first_contact {

using messenger_gateway_client::GatewayClient;
using messenger_gateway_client::GatewayError;
using messenger_relay_client::TransportConfig;

class GatewayPinBook {
 public:
  std::optional<SpkiPin> lookup(std::string_view base) const;
  // The pinned targets' pins, each replacing an earlier one of its key; the rest change nothing.
  void record(std::span<const GatewayTarget> targets);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SpkiPin, std::less<>> pins_;  // guarded by mutex_
};

// GATEWAY_PIN_BOOK: the process's book, empty when the process starts.
GatewayPinBook& gateway_pin_book();

// Called with the gateway targets of every bootstrap file the network bootstrap settles.
void remember_gateway_pins(std::span<const GatewayTarget> targets);
// The book's pin for the base's key.
std::optional<SpkiPin> gateway_pin_for_base(std::string_view base);

// A client of the base's key with the book's pin: without one, only a loopback or onion base (or
// a transport carrying its own pin) is reached. for_gateway's errors pass unchanged.
base::Result<GatewayClient, GatewayError> gateway_client(std::string_view base,
                                                         const TransportConfig& transport);
// The same for a target; its own pin wins over the book's.
base::Result<GatewayClient, GatewayError> gateway_client_for(const GatewayTarget& target,
                                                             const TransportConfig& transport);

// Where a base's pin comes from and whether a direct client can be built for it.
struct GatewayPinReport {
  static constexpr std::string_view kJsonName = "GatewayPinReport";
  std::string base;
  std::optional<std::string> spki_sha256;  // 64 lower-case hex digits
  // "bootstrap-file", "loopback", "onion", "none" or "unset" (empty base).
  std::string source;
  std::optional<std::string> refusal;  // gateway_refusal_name, none when a client builds

  template <class V>
  void fields(V& v) {
    v("base", base);
    v("spki_sha256", spki_sha256);
    v("source", source);
    v("refusal", refusal);
  }
  bool operator==(const GatewayPinReport&) const = default;
};

// Never fails: a base no client can be built for reports its refusal.
GatewayPinReport gateway_pin_report(std::string_view base);
// {"base":..,"spki_sha256":..,"source":..,"refusal":..}.
std::string to_json(const GatewayPinReport& report);

// "InsecureTransport", "SpkiPinMissing", otherwise the error's debug form.
std::string gateway_refusal_name(const GatewayError& error);

}  // namespace messenger_app::first_contact
