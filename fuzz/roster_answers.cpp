// Fuzz target: the gateway's roster answers (anchor, roster v2, snapshot, relay registry and
// epoch boundary). An answer that reads keeps every member either accepted or set aside, as
// many as it counts; an anchor that passes its shape checks has no negative height and a
// 64-digit coinbase txid. Every TREP record of an accepted member converts or is refused with a
// text; a snapshot rebuilt against the registry read from the same bytes keeps one record per
// member, and so does a boundary answer that passes. Nothing may fault.
#include <cstdint>
#include <cstdlib>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_gateway_client/roster_anchor.h"
#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_gateway_client/verified_roster.h"
#include "messenger_gateway_client/wire_hex.h"

namespace gw = messenger_gateway_client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView bytes(data, size);
  if (auto answer = wire_json::from_json<gw::RawRosterAnchorResponse>(bytes)) {
    if (answer->anchor) {
      if (auto anchor = gw::anchor_from_raw(*answer->anchor)) {
        if (anchor->height < 0 || anchor->snapshot_height < 0 ||
            !gw::is_hex64(anchor->coinbase_txid)) {
          std::abort();
        }
      }
    }
  }
  if (auto roster = gw::roster_v2::RosterV2::from_wire(bytes)) {
    if (roster->members.size() + roster->refused.size() != roster->member_count) std::abort();
    for (const auto& member : roster->members) {
      if (member.relay_id_hex().size() != 64) std::abort();
      if (member.trep_anchor)
        (void)member.trep_anchor->descriptor_anchor(member.placement.relay_id);
    }
  }
  // The tests' chain, as the closed test network: leaves of both versions are reached.
  messenger_registration::roster::Hash32 genesis;
  for (size_t i = 0; i < genesis.size(); ++i) genesis[i] = static_cast<uint8_t>(i);
  const messenger_registration::roster::RosterNetworks networks{.closed_testnet = genesis};
  if (auto snapshot = gw::RosterSnapshot::from_wire(bytes)) {
    if (snapshot->members.size() != snapshot->member_count) std::abort();
    if (auto registry = gw::RosterRegistry::from_wire(bytes)) {
      const size_t members = snapshot->members.size();
      if (auto verified =
              gw::roster_members_verified_from_parts(*snapshot, *registry, genesis, networks)) {
        if (verified->members_v1().size() != members) std::abort();
        (void)verified->rebuilt_root();
      }
    }
  }
  if (auto boundary =
          gw::roster_boundary::RosterBoundaryAnswer::from_wire(bytes, genesis, networks)) {
    const auto& roster = boundary->roster;
    if (roster.members.size() + roster.refused.size() != roster.member_count) std::abort();
    if (boundary->verified.members_v1().size() != roster.member_count) std::abort();
    if (boundary->verified.rebuilt_root() !=
        *gw::fixed_hex<32>(boundary->roster.merkle_root_internal)) {
      std::abort();
    }
  }
  (void)gw::roster_boundary::refusal_from_status(502, bytes);
  return 0;
}
