// The diagnostic probe of the LAN commands and the self-test: a throwaway sealed envelope
// enqueued on the first relay of a mailbox's swarm that takes it, and a poll of every relay of the
// swarm that lists the fingerprints of the envelopes it holds. Nothing is acknowledged, stored or
// opened. Free functions; each call blocks its thread, asking the relays one after another.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/mailbox.h"

namespace messenger_app::relay_coordinator {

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
// Its enqueue request, whose sender blind token is 16 bytes of `filler`: who sent a probe is
// nobody's business.
messenger_relay_protocol::EnqueueRequest probe_request(std::string_view mailbox,
                                                       std::string_view text, uint8_t filler);
// The filler of the LAN commands' probe.
inline constexpr uint8_t kProbeSenderToken = 0xAB;

// The first 8 lower-case hex characters of the BLAKE3 hash of `bytes`.
std::string fp(base::ByteView bytes);

// The probe that went out: its sealed blob's fingerprint and the first relay that accepted it;
// nothing when none did.
struct ProbeSent {
  std::string fingerprint;
  std::string via;
  bool operator==(const ProbeSent&) const = default;
};
std::optional<ProbeSent> send_probe(const ProbeSwarm& swarm, std::string_view mailbox,
                                    std::string_view text);

// The distinct fingerprints of the envelopes that the relays hold for `mailbox`, ascending, each
// envelope id counted once, polled with `owner_token`. It has no failure: unusable relays are
// skipped.
std::vector<std::string> probe_fingerprints(const ProbeSwarm& swarm, std::string_view mailbox,
                                            base::Bytes owner_token);

}  // namespace messenger_app::relay_coordinator
