// The bookkeeping of one chain handshake's relay-descriptor harvest: the bodies the anchors
// gave, the anchors that gave none and why, a second harvest of those anchors merged into the
// first, the descriptors the bodies carry, and the descriptor of one roster member. Plain
// values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_registration/descriptor.h"

namespace messenger_app::first_contact {

using messenger_registration::descriptor::DescriptorAnchor;
using messenger_registration::descriptor::SignedRelayDescriptor;

// An anchor that gave no descriptors.
struct DescriptorMiss {
  std::string anchor;     // its base URL
  std::string reason;     // the last reason
  uint32_t attempts = 0;  // the attempt that last asked it, summed over merged harvests
  bool operator==(const DescriptorMiss&) const = default;
};

struct DescriptorHarvest {
  std::vector<base::Bytes> found;  // descriptor-list bodies, in source order
  std::vector<DescriptorMiss> misses;
  uint64_t asked = 0;  // sources asked

  std::vector<std::string> missed_anchors() const;
  // This harvest followed by `later`, a re-ask of its missed anchors: every body of both, the
  // later misses with the attempts of this harvest's miss of the same anchor added (misses the
  // later harvest did not repeat are dropped), and this harvest's count of sources asked.
  DescriptorHarvest then_asked_again(DescriptorHarvest later) &&;
  bool operator==(const DescriptorHarvest&) const = default;
};

// The descriptors of every body that reads as a JSON list of them, in order, the first of each
// anchor hash kept. Signatures are not checked here.
std::vector<SignedRelayDescriptor> descriptors_from_blobs(std::span<const base::Bytes> bodies);

// The member's descriptors are those whose relay key is its 32-byte relay id. With the anchor
// read from the member's TREP record, the first of them issued under that anchor; without one,
// or when none was, the first of them.
std::optional<SignedRelayDescriptor> descriptor_of_member(
    const messenger_gateway_client::roster_v2::RosterV2Member& member,
    const std::optional<DescriptorAnchor>& anchor,
    std::span<const SignedRelayDescriptor> descriptors);

}  // namespace messenger_app::first_contact
