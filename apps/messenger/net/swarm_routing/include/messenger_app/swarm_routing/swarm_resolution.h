// Which relays serve a mailbox, resolved against a profile's relay sources in a fixed order of
// trust: the verified version 2 list, a young version 1 list, and only when no relay-list trust
// anchor is configured, the chain-roster swarm, then the bootstrap anchors. The pins of every
// source used land in the pin book. Functions on the caller's store handle; its thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/swarm_sources.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::swarm_routing {

struct SwarmResolveMembers {
  struct Members {
    std::vector<SwarmMember> members;  // never empty
    bool operator==(const Members&) const = default;
  };
  // No list, no trust anchor, no usable chain or anchor swarm: the self-hosted relay may stand in.
  struct NoSource {
    bool operator==(const NoSource&) const = default;
  };
  // A trust anchor is configured but no stored list yields members: no relay at all.
  struct NoValidList {
    bool operator==(const NoValidList&) const = default;
  };
  std::variant<Members, NoSource, NoValidList> value;
  bool operator==(const SwarmResolveMembers&) const = default;
};

// Up to five members of the entries, ranked for the mailbox by placement; each reached at its
// onion address when `onion` is set and it has one, else at its https base (an empty one drops
// the entry). Pins of all entries are remembered first. None when nothing is left.
std::optional<std::vector<SwarmMember>> members_from(
    std::span<const messenger_registration::relays::RelayEndpoint> entries,
    const NextPinSupplier& next, std::string_view mailbox, bool onion, std::string_view chain_id);

// A profile's relay sources read once, for a caller that resolves the swarms of many mailboxes
// at one moment (a group send's members): each source is read, and a list's signature checked,
// the first time a resolution needs it, and each answer is resolve_swarm_members_at's for the
// same mailbox at the same time. Borrows the store; its thread; lives for one job.
class SwarmSources {
 public:
  SwarmSources(messenger_store::EncryptedDb& db, int64_t now) : db_(db), now_(now) {}

  SwarmResolveMembers resolve(std::string_view mailbox, bool onion);

 private:
  // A signed list's endpoints and the chain it names.
  struct Listed {
    std::vector<messenger_registration::relays::RelayEndpoint> endpoints;
    std::string chain_id;
  };
  const std::optional<Listed>& v2();
  const std::optional<Listed>& v1();
  bool anchored();
  const std::optional<ChainSwarm>& chain();
  const std::optional<BootstrapAnchorSwarm>& anchors();

  messenger_store::EncryptedDb& db_;
  int64_t now_;
  // Each read at its first need; nothing read yet while the outer optional is empty.
  std::optional<std::optional<Listed>> v2_;
  std::optional<std::optional<Listed>> v1_;
  std::optional<bool> anchored_;
  std::optional<std::optional<ChainSwarm>> chain_;
  std::optional<std::optional<BootstrapAnchorSwarm>> anchors_;
};

SwarmResolveMembers resolve_swarm_members_at(messenger_store::EncryptedDb& db,
                                             std::string_view mailbox, bool onion, int64_t now);
// At the system clock's now (0 before 1970).
SwarmResolveMembers resolve_swarm_members(messenger_store::EncryptedDb& db,
                                          std::string_view mailbox, bool onion);
// The members' bases; none for both failure outcomes.
std::optional<std::vector<std::string>> swarm_bases(messenger_store::EncryptedDb& db,
                                                    std::string_view mailbox, bool onion);
// Members from the verified version 2 list alone.
std::optional<std::vector<SwarmMember>> swarm_members_v2(messenger_store::EncryptedDb& db,
                                                         std::string_view mailbox, bool onion,
                                                         int64_t now);
// The self-hosted relay, when resolution finds no source at all and one is set.
std::optional<std::string> self_host_relay_in_use(messenger_store::EncryptedDb& db,
                                                  std::string_view mailbox, bool onion,
                                                  int64_t now);

// Records the pins of the profile's verified lists and fresh chain swarm in the pin book.
void remember_profile_pins(messenger_store::EncryptedDb& db);

// The chain swarm, unless a relay-list trust anchor is present.
std::optional<ChainSwarm> rootless_chain_swarm(messenger_store::EncryptedDb& db, int64_t now);
std::optional<std::vector<std::string>> rootless_chain_swarm_bases(messenger_store::EncryptedDb& db,
                                                                   std::string_view mailbox,
                                                                   bool onion, int64_t now);

// Whether a verified list has an endpoint with a non-blank onion address.
bool has_onion_endpoint(messenger_store::EncryptedDb& db);
// The non-blank bridge lines of the verified version 1 list, as stored, in list order.
std::vector<std::string> relay_list_bridges(messenger_store::EncryptedDb& db);
// (label, host) of the version 1 list's swarm for the mailbox, for the onion-route view.
std::vector<std::pair<std::string, std::string>> swarm_labeled(messenger_store::EncryptedDb& db,
                                                               std::string_view mailbox,
                                                               bool onion);

}  // namespace messenger_app::swarm_routing
