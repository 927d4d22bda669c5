// How the group senders reach the relays that serve a member's mailbox: through the relays of
// the mailbox's swarm, resolved from the profile's relay knowledge at the moment of the call,
// or through one relay that serves every member. And the onion route to a member's swarm.
// MemberRelays owns nothing: the sending operation that builds it keeps the transport, the
// client and the swarm directory alive. Calls run on the thread that holds the database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups {

// Relay base address → that relay's public key.
using RelayKeys = std::map<std::string, base::Bytes>;

// The relays of one mailbox's swarm, resolved in one moment: the clients and the keys
// describe the same swarm.
struct SwarmRelays {
  std::vector<messenger_relay_client::RelayClient> clients;
  RelayKeys keys;
};

// An onion route to a mailbox's swarm and the time-to-live of envelopes sent along it.
struct OnionRoute {
  std::vector<messenger_registration::onion::OnionHop> hops;
  uint64_t ttl_secs = 0;
};

// What the group code needs of swarm resolution, which the relay coordination layer provides.
// Implementations answer from the profile's relay knowledge; any failure is an empty answer.
class SwarmDirectory {
 public:
  virtual ~SwarmDirectory() = default;
  virtual SwarmRelays swarm_relays(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                   const messenger_relay_client::TransportConfig& transport) = 0;
  // The route over the swarm members at the current time; nothing when the swarm, its
  // bases or a route cannot be had.
  virtual std::optional<OnionRoute> onion_route(
      messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
      std::string_view mailbox, std::stop_token stop) = 0;
};

class MemberRelays {
 public:
  // Swarm form: every member's relays are its mailbox's swarm under `transport`.
  static MemberRelays swarm(SwarmDirectory& directory,
                            const messenger_relay_client::TransportConfig& transport) {
    return MemberRelays(Swarm{&directory, &transport});
  }
  // Single-relay form: `relay` serves every member.
  static MemberRelays single(const messenger_relay_client::RelayClient& relay) {
    return MemberRelays(&relay);
  }

  // The relay keys of the mailbox's swarm; empty in single-relay form.
  RelayKeys keys(messenger_store::EncryptedDb& db, std::string_view mailbox) const;
  // The swarm's clients; in single-relay form one copy of the held client, whatever the
  // mailbox.
  std::vector<messenger_relay_client::RelayClient> clients(messenger_store::EncryptedDb& db,
                                                           std::string_view mailbox) const;
  // The held transport; in single-relay form one process-wide default (no proxy, 15 s,
  // 8 MiB answers, no pin).
  const messenger_relay_client::TransportConfig& transport() const;

 private:
  struct Swarm {
    SwarmDirectory* directory;
    const messenger_relay_client::TransportConfig* transport;
  };
  explicit MemberRelays(std::variant<Swarm, const messenger_relay_client::RelayClient*> form)
      : form_(form) {}

  std::variant<Swarm, const messenger_relay_client::RelayClient*> form_;
};

// The onion route to the mailbox's swarm, or nothing; never an error.
std::optional<OnionRoute> member_onion_route(
    SwarmDirectory& directory, messenger_store::EncryptedDb& db,
    const messenger_relay_client::TransportConfig& transport, std::string_view mailbox,
    std::stop_token stop = {});

}  // namespace messenger_app::groups
