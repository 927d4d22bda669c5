/*
 * Keeps what the descriptor requests brought, merges a second asking into the first, and turns the
 * collected bodies into descriptors. Bodies stay as raw bytes in the harvest and are parsed on
 * demand by descriptors_from_blobs, which drops repeats. descriptor_of_member then picks from that
 * list the descriptor that belongs to a roster member.
 */
#include "messenger_app/first_contact/descriptor_harvest.h"

#include <algorithm>
#include <limits>

#include "json/codec.h"

namespace messenger_app::first_contact {

std::vector<std::string> DescriptorHarvest::missed_anchors() const {
  std::vector<std::string> out;
  out.reserve(misses.size());
  for (const auto& miss : misses) out.push_back(miss.anchor);
  return out;
}

// Consumes the earlier harvest. Its asked count is kept as it was, since the second asking goes to
// sources already counted, and its misses are still read below after its bodies have moved.
DescriptorHarvest DescriptorHarvest::then_asked_again(DescriptorHarvest later) && {
  DescriptorHarvest merged{.found = std::move(found), .asked = asked};
  merged.found.insert(merged.found.end(), std::make_move_iterator(later.found.begin()),
                      std::make_move_iterator(later.found.end()));
  // Only the later misses survive, so a source that answered the second time is no longer listed
  // as missed.
  merged.misses = std::move(later.misses);
  for (DescriptorMiss& miss : merged.misses) {
    auto earlier = std::ranges::find(misses, miss.anchor, &DescriptorMiss::anchor);
    if (earlier == misses.end()) continue;
    // The sum is held at the uint32 maximum instead of wrapping. In the ordinary case 3 earlier
    // attempts and 2 later ones make 5.
    const uint32_t room = std::numeric_limits<uint32_t>::max() - miss.attempts;
    miss.attempts += std::min(earlier->attempts, room);
  }
  return merged;
}

std::vector<SignedRelayDescriptor> descriptors_from_blobs(std::span<const base::Bytes> bodies) {
  std::vector<SignedRelayDescriptor> out;
  std::vector<messenger_registration::descriptor::Hash32> seen;
  for (const base::Bytes& body : bodies) {
    auto list = wire_json::from_json<std::vector<SignedRelayDescriptor>>(base::ByteView(body));
    // A body that does not parse is passed over, so it cannot spoil the descriptors of other
    // sources.
    if (!list) continue;
    for (SignedRelayDescriptor& descriptor : *list) {
      // Several sources may serve the same descriptor. The first copy by anchor hash is kept, so
      // the result follows the order of the bodies.
      auto hash = descriptor.anchor_hash();
      if (std::ranges::find(seen, hash) != seen.end()) continue;
      seen.push_back(hash);
      out.push_back(std::move(descriptor));
    }
  }
  return out;
}

std::optional<SignedRelayDescriptor> descriptor_of_member(
    const messenger_gateway_client::roster_v2::RosterV2Member& member,
    const std::optional<DescriptorAnchor>& anchor,
    std::span<const SignedRelayDescriptor> descriptors) {
  const auto& relay_id = member.placement.relay_id;
  auto of_member = [&](const SignedRelayDescriptor& d) {
    return std::ranges::equal(d.descriptor.relay_pubkey, relay_id);
  };
  // The descriptor must match both the member's key and the anchor hash. If none does, the search
  // falls through to the first one with the member's key, just as when no anchor was given.
  if (anchor) {
    auto issued = std::ranges::find_if(descriptors, [&](const SignedRelayDescriptor& d) {
      return of_member(d) && d.anchor_hash() == anchor->anchor_hash;
    });
    if (issued != descriptors.end()) return *issued;
  }
  auto first = std::ranges::find_if(descriptors, of_member);
  if (first == descriptors.end()) return std::nullopt;
  return *first;
}

}  // namespace messenger_app::first_contact
