/*
 * Works out how a message to a mailbox could leave: the mailbox's swarm is resolved from the
 * store, and the outcome becomes one of four path states. Swarm members and a self-hosted relay go
 * through the same pin test.
 */
#include "messenger_app/relay_bootstrap/send_path.h"

#include <algorithm>

#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"

namespace messenger_app::relay_bootstrap {
namespace {

namespace routing = swarm_routing;

// Unpinned, or pinned with a current key: a pin without one fails every connection.
bool reachable(std::string_view base, const std::optional<routing::RelayTlsPin>& transport_pin) {
  auto decision = routing::pin_decision(base, transport_pin);
  if (std::holds_alternative<routing::PinDecision::Unpinned>(decision.value)) return true;
  const auto* pinned = std::get_if<routing::PinDecision::Pinned>(&decision.value);
  // A decision that is neither Unpinned nor Pinned also counts as unreachable.
  return pinned && pinned->pin.current.has_value();
}

}  // namespace

bool SendPath::can_send() const {
  if (const auto* swarm = std::get_if<Swarm>(&value)) return swarm->reachable > 0;
  // A self-hosted relay has no pin from a relay list, so its address alone is judged.
  if (const auto* self_host = std::get_if<SelfHost>(&value))
    return reachable(self_host->base, std::nullopt);
  return false;
}

SendPath send_path(messenger_store::EncryptedDb& db, std::string_view mailbox, bool onion) {
  auto resolved =
      routing::resolve_swarm_members_at(db, mailbox, onion, int64_t(messaging::unix_now_secs()));
  // Having no source at all is what opens the self-hosted route. A configured list that yields no
  // members ends as ListUnavailable and does not switch relays.
  if (std::holds_alternative<routing::SwarmResolveMembers::NoSource>(resolved.value)) {
    if (auto base = self_host_relay(db)) return {SendPath::SelfHost{std::move(*base)}};
    return {SendPath::NoRelay{}};
  }
  const auto* found = std::get_if<routing::SwarmResolveMembers::Members>(&resolved.value);
  if (!found) return {SendPath::ListUnavailable{}};
  // A count of 0 is still a Swarm; can_send then answers false.
  auto count =
      std::count_if(found->members.begin(), found->members.end(),
                    [](const routing::SwarmMember& m) { return reachable(m.base, m.pin); });
  return {SendPath::Swarm{uint64_t(count)}};
}

}  // namespace messenger_app::relay_bootstrap
