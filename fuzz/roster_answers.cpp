// Fuzz target: the gateway's roster anchor and roster v2 answers. An answer that reads keeps
// every member either accepted or set aside, as many as it counts; an anchor that passes its
// shape checks has no negative height and a 64-digit coinbase txid. Every TREP record of an
// accepted member converts or is refused with a text. Nothing may fault.
#include <cstdint>
#include <cstdlib>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_gateway_client/roster_anchor.h"
#include "messenger_gateway_client/roster_v2.h"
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
  return 0;
}
