// How large a relay list's body may be, decoded, for a reader that knows how many relays the
// list must name (the verified roster, or the list it holds): a base, and room for each relay
// on top, as an entry takes about 600 bytes. A list of a hundred thousand relays is read whole
// while a source still cannot make a reader take a body without bound. A reader that holds no
// list yet has no count to go by: it takes a list of the network's planned size, a hundred
// thousand relays at the bytes an entry takes, and no more; the list it then holds sizes its
// next fetch. Pure; any thread.
#pragma once

#include <cstdint>

namespace messenger_registration::relays {

inline constexpr uint64_t kRelayListBaseCap = 16 * 1024 * 1024;
inline constexpr uint64_t kRelayListBytesPerRelay = 2048;

// The decoded bytes a first fetch, with no list held, may take: 64 MiB.
inline constexpr uint64_t kFirstRelayListCap = 4 * kRelayListBaseCap;

constexpr uint64_t relay_list_body_cap(uint64_t relays) {
  if (relays > (UINT64_MAX - kRelayListBaseCap) / kRelayListBytesPerRelay) return UINT64_MAX;
  return kRelayListBaseCap + relays * kRelayListBytesPerRelay;
}

}  // namespace messenger_registration::relays
