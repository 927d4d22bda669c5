// The diagnostic send and receive of the LAN commands: a throwaway sealed probe enqueued on
// the first relay of a mailbox's swarm that takes it, and a poll of every relay of the swarm
// that lists the fingerprints of the envelopes it holds. Nothing is acknowledged, stored or
// opened. Free functions; each call blocks its thread, asking the relays one after another.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/profile.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_app::face {
class Relays;
}

namespace app_lib::lan {

// The relays of a mailbox's swarm in order of preference, and how the profile reaches each
// one. A base whose client is refused (pin or proxy rules) is skipped.
struct ProbeSwarm {
  std::vector<std::string> bases;
  std::function<base::Result<messenger_relay_client::RelayClient,
                             messenger_relay_client::RelayConnectRefused>(std::string_view base)>
      client_for;
};

// A probe for `mailbox` whose sealed blob is `text` under a random key that is dropped at once,
// so nobody can ever open it.
messenger_relay_protocol::Envelope test_envelope(std::string_view mailbox, std::string_view text);

// The first 8 lower-case hex characters of the BLAKE3 hash of `bytes`.
std::string fp(base::ByteView bytes);

// "sent fp=<fingerprint> via=<base>" from the first relay that accepted the probe; the error
// "send failed (swarm size <n>)" when none did.
base::Result<std::string, std::string> send(const ProbeSwarm& swarm, std::string_view mailbox,
                                            std::string_view text);

// "count=<n> fps=[<fingerprints>]": the distinct fingerprints of the envelopes that the
// relays hold for `mailbox`, ascending and joined by ",", each envelope id counted once. The
// owner token is the profile's own mailbox's (Relays::mailbox_owner_token), or `owner` when it
// has none. It has no failure: unusable relays are skipped.
std::string recv(messenger_app::face::Relays& relays, messenger_app::face::Profile& db,
                 const ProbeSwarm& swarm, std::string_view mailbox, std::string_view owner);

}  // namespace app_lib::lan
