/*
 * Picks the swarm members a blob can go to, each with its relay key. A key held in the swarm entry
 * makes the target paired; otherwise the relay is asked, and members without a usable 32-byte key
 * are left out. The targets point into `swarm`, which must outlive them.
 */
#include "messenger_app/attachments/blob_targets.h"

#include "base/encoding.h"

namespace messenger_app::messaging {

std::vector<BlobTarget> blob_targets(std::span<const SwarmPair> swarm, std::stop_token stop,
                                     std::optional<messenger_relay_client::RelayClientError>* unanswered) {
  std::vector<BlobTarget> targets;
  for (const SwarmPair& member : swarm) {
    if (member.relay_key) {
      targets.push_back(
          {.client = &member.client, .relay_pubkey = *member.relay_key, .paired = true});
      continue;
    }
    auto info = member.client.relay_info(stop);
    if (!info) {
      // A later failure overwrites an earlier one, so the caller sees the last.
      if (unanswered) *unanswered = info.error();
      continue;
    }
    if (!info->relay_pubkey) continue;
    auto key = base::from_hex_fixed<32>(*info->relay_pubkey);
    if (!key) continue;
    targets.push_back({.client = &member.client, .relay_pubkey = *key, .paired = false});
  }
  return targets;
}

}  // namespace messenger_app::messaging
