// A loopback relay serving a bootstrap anchor's or a relay-list mirror's routes, for the tests of
// the walks that ask them: plain HTTP, or TLS on its own self-signed key (which a shared client
// does not trust), with the pin a bootstrap file would write for it. Single-threaded test use;
// the relay answers on its own threads.
#pragma once

#include <string>
#include <vector>

#include "base/encoding.h"
#include "http/testing/certificates.h"
#include "messenger_app/first_contact/source_clients.h"
#include "messenger_relay_client/testing/fake_relay.h"

namespace messenger_app::first_contact::testing {

struct Anchor {
  using FakeRelay = messenger_relay_client::testing::FakeRelay;

  explicit Anchor(FakeRelay::Route route, bool pinned = false)
      : leaf(http::testing::TestCertificate::make({.ip_address = "127.0.0.1"})),
        relay(pinned ? FakeRelay(std::move(route), http::testing::TlsIdentity{leaf})
                     : FakeRelay(std::move(route))),
        pinned(pinned) {}
  // The pin of its key, as the bootstrap file writes it.
  std::string pin_hex() const { return base::to_hex(http::testing::sha256(leaf.spki_der())); }
  // Its base with the pin of its key when it is pinned, as a walk pins its sources.
  std::vector<BasePin> pins() const {
    if (!pinned) return {};
    return {{relay.base(),
             messenger_gateway_client::spki_pin::SpkiPin(http::testing::sha256(leaf.spki_der()))}};
  }
  size_t asked() const { return relay.requests().size(); }

  http::testing::TestCertificate leaf;
  FakeRelay relay;
  bool pinned;
};

}  // namespace messenger_app::first_contact::testing
