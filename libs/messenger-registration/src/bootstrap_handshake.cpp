/*
 * Turns a set of roster claims and a list of offered relays into an agreed roster plus the relay
 * swarm for one mailbox, or into the first reason to refuse. The claims must agree before a relay
 * is looked at. Then the relays go through check_relay in the order given, and one bad relay
 * refuses the whole handshake instead of being skipped. Repeats are dropped before the count is
 * compared with the swarm size, and the choice among the accepted relays is left to
 * swarm_by_placement.
 */
#include "messenger_registration/bootstrap_handshake.h"

#include <algorithm>
#include <limits>

#include "base/encoding.h"
#include "base/overloaded.h"
#include "messenger_registration/swarm.h"

namespace messenger_registration::bootstrap_handshake {
namespace {

using Refusal = HandshakeRefusal;

base::Result<void, Refusal> refuse(auto reason) { return base::fail(Refusal{std::move(reason)}); }

// Judges one offered relay at `height`.
base::Result<void, Refusal> check_relay(const RelayEntry& entry, const std::string& relay,
                                        uint64_t height) {
  const auto& d = entry.descriptor;
  if (entry.anchor) {
    // The anchor check takes a 32-bit height, so a larger one is clamped, not cut off. A height of
    // 2^32 + 5 becomes 4294967295; a plain cast would give 5 and let a long expired descriptor
    // pass.
    const auto capped =
        static_cast<uint32_t>(std::min<uint64_t>(height, std::numeric_limits<uint32_t>::max()));
    if (auto checked = d.check_against_anchor(*entry.anchor, capped); !checked) {
      return refuse(Refusal::DescriptorRefused{relay, checked.error()});
    }
  } else {
    if (auto checked = d.check(); !checked) {
      return refuse(Refusal::DescriptorRefused{relay, checked.error()});
    }
    // check() looks at identity and signature only, so the expiry is judged here when there is no
    // anchor. Zero means that no expiry was declared and gets its own refusal. A descriptor valid
    // until 100 still passes at height 100 and is refused at 101.
    if (d.valid_until_height == 0) return refuse(Refusal::NoValidUntil{relay});
    if (d.valid_until_height < height) {
      return refuse(Refusal::DescriptorExpired{relay, d.valid_until_height, height});
    }
  }
  // handshake() dereferences placement_id without testing it and relies on this refusal.
  if (!entry.placement_id) return refuse(Refusal::NoPlacement{relay});
  return base::ok();
}

}  // namespace

std::string display(const HandshakeRefusal& refusal) {
  const auto n = [](uint64_t value) { return std::to_string(value); };
  return std::visit(
      base::Overloaded{
          [](const Refusal::RosterNotAccepted& r) {
            return "ростер не принят: " + bootstrap::display(r.error);
          },
          [](const Refusal::DescriptorRefused& r) {
            return "дескриптор реле " + r.relay + ": " + descriptor::display(r.error);
          },
          [&](const Refusal::DescriptorExpired& r) {
            return "дескриптор реле " + r.relay + " просрочен: действителен до высоты " +
                   n(r.valid_until_height) + ", сейчас " + n(r.height);
          },
          [](const Refusal::NoPlacement& r) {
            return "у реле " + r.relay + " нет placement_id — размещение по нему невозможно";
          },
          [](const Refusal::NoValidUntil& r) {
            return "дескриптор реле " + r.relay + " не объявил срока (valid_until_height = 0)";
          },
          [](const Refusal::ForeignDescriptor& r) {
            return "дескриптор реле " + r.relay + " приложен к члену ростера " + r.member;
          },
          [&](const Refusal::TooFewRelays& r) {
            return "принятых реле " + n(r.accepted) + ", а рою нужно " + n(r.needed);
          },
      },
      refusal.value);
}

base::Result<RelayEntry, HandshakeRefusal> RelayEntry::from_roster_member(
    descriptor::SignedRelayDescriptor descriptor, const relays::PlacedRosterMember& member,
    std::optional<descriptor::DescriptorAnchor> anchor) {
  // Ties a descriptor to a roster member by comparing the key it declares with the member's
  // relay_id, lengths included. The signature and expiry are not looked at here; handshake() does
  // that later. The reference points into the descriptor, so it must not be used after the move
  // below.
  const auto& key = descriptor.descriptor.relay_pubkey;
  if (!std::equal(key.begin(), key.end(), member.relay_id.begin(), member.relay_id.end())) {
    return base::fail(
        Refusal{Refusal::ForeignDescriptor{base::to_hex(key), base::to_hex(member.relay_id)}});
  }
  return RelayEntry{std::move(descriptor), std::move(anchor), member.placement_id};
}

base::Result<HandshakeOutcome, HandshakeRefusal> handshake(
    std::span<const bootstrap::RosterClaim> claims, std::span<const RelayEntry> relays,
    uint64_t height, std::string_view chain_id, std::string_view mailbox) {
  constexpr size_t kNeeded = swarm::kSwarmSize;
  const auto agreed = bootstrap::agree_or_refuse(claims);
  if (!agreed) return base::fail(Refusal{Refusal::RosterNotAccepted{agreed.error()}});
  if (relays.empty()) return base::fail(Refusal{Refusal::TooFewRelays{0, kNeeded}});

  std::vector<mailbox_pair::RelayPlacement> accepted;
  for (const auto& entry : relays) {
    const auto& key = entry.descriptor.descriptor.relay_pubkey;
    // Runs before the repeat test, so a bad second copy of an accepted relay still refuses the
    // handshake.
    TRY(check_relay(entry, base::to_hex(key), height));
    // A relay offered again is the same relay: five copies of one are not a swarm of five.
    const bool repeated = std::any_of(accepted.begin(), accepted.end(),
                                      [&](const auto& placed) { return placed.relay_id == key; });
    // The first copy wins: a later one with another placement_id does not change the placement
    // already stored.
    if (!repeated) accepted.push_back({key, *entry.placement_id});
  }
  if (accepted.size() < kNeeded) {
    return base::fail(Refusal{Refusal::TooFewRelays{accepted.size(), kNeeded}});
  }

  HandshakeOutcome out;
  for (const auto& claim : claims) out.sources.push_back(claim.source);
  out.roster_epoch = agreed->epoch;
  out.roster_root = agreed->root;
  out.snapshot_height = agreed->snapshot_height;
  // The returned pointers refer to elements of the local vector, so the placements are copied out
  // before it goes away. They arrive best score first, and the outcome keeps that order.
  for (const auto* chosen : mailbox_pair::swarm_by_placement(chain_id, mailbox, accepted)) {
    out.swarm.push_back(*chosen);
  }
  return out;
}

}  // namespace messenger_registration::bootstrap_handshake
