// Fuzz target: signed relay lists of both generations and bare relay lists as the registry
// serves them. What reads must write out and read back to an equal record, and every check
// must answer without a fault, whatever the keys, times and labels inside.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/codec.h"
#include "messenger_registration/relays.h"
#include "messenger_registration/swarm.h"

namespace {

namespace relays = messenger_registration::relays;

template <class T>
const T* read_and_round_trip(std::string_view text, T& out) {
  auto read = wire_json::from_json<T>(text);
  if (!read) return nullptr;
  auto again = wire_json::from_json<T>(wire_json::to_json(*read));
  if (!again || !(*again == *read)) std::abort();
  out = std::move(*read);
  return &out;
}

// The root key of the seeds (Ed25519 seed 32 x 01), so that they reach every check.
constexpr std::array<uint8_t, 32> kRoot = {
    0x8a, 0x88, 0xe3, 0xdd, 0x74, 0x09, 0xf1, 0x95, 0xfd, 0x52, 0xdb, 0x2d, 0x3c, 0xba, 0x5d, 0x72,
    0xca, 0x67, 0x09, 0xbf, 0x1d, 0x94, 0x12, 0x1b, 0xf3, 0x74, 0x88, 0x01, 0xb4, 0x0f, 0x6f, 0x5c};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  relays::SignedRelayListV2 v2;
  if (read_and_round_trip(text, v2)) {
    (void)v2.window_at(v2.delegation.not_before);
    (void)v2.verify(kRoot, v2.list.chain_id, v2.expires_at, v2.epoch);
    (void)messenger_registration::swarm::swarm_for_mailbox_scored_by(v2.list.endpoints, "m",
                                                                     v2.list.chain_id, true);
  }
  relays::RelayList list;
  if (read_and_round_trip(text, list)) {
    (void)list.is_well_formed();
    (void)list.canonical_bytes();
  }
  relays::SignedRelayList v1;
  if (read_and_round_trip(text, v1)) (void)v1.verified_endpoints(kRoot, "testnet");
  return 0;
}
