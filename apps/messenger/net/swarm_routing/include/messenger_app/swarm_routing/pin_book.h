// The process's one TLS pin book: relay base URLs (normalised) to the pins that the verified
// relay lists, the chain-roster swarm and the bootstrap anchors vouched for. Shared by every
// thread and profile of the process; entries are inserted or replaced, never removed, never
// persisted. A writer holds the lock for one whole batch, so a reader sees none or all of it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messenger_registration/relays.h"
#include "messenger_relay_client/tls_pin.h"

namespace messenger_app::swarm_routing {

using messenger_relay_client::RelayTlsPin;
using messenger_relay_client::Sha256;

// The book's key: Unicode white space trimmed, then every trailing "/" removed; nothing else
// (no case folding), so the rest must match byte for byte.
std::string normalise_base(std::string_view base);

class PinBook {
 public:
  std::optional<RelayTlsPin> lookup(std::string_view base) const;
  // Records the (base, pin) pairs in order under one write lock; the newest pin for a key wins.
  void record(std::span<const std::pair<std::string, RelayTlsPin>> batch);

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, RelayTlsPin> pins_;  // guarded by mutex_
};

// PIN_BOOK: the process's pin book, empty when the process starts.
PinBook& pin_book();

// The pin recorded for the base's normalised form.
std::optional<RelayTlsPin> relay_pin_for_base(std::string_view base);

// The next pin vouched for one list entry, by whatever context the supplier carries.
using NextPinSupplier =
    std::function<std::optional<Sha256>(const messenger_registration::relays::RelayEndpoint&)>;
// Answers none: the relay lists announce no next pins.
std::optional<Sha256> no_next_pin(const messenger_registration::relays::RelayEndpoint&);

// One pin per entry whose trimmed https field begins with "https://": current = SHA-256 of its
// tls_spki (absent for an empty one), next = the supplier's. Entries without a TLS base (onion
// only) get none; they are still reached pinned through member_client.
void remember_pins(std::span<const messenger_registration::relays::RelayEndpoint> entries,
                   const NextPinSupplier& next);

}  // namespace messenger_app::swarm_routing
