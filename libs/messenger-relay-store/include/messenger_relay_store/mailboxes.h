// The records and constants of mailbox polling, acknowledgement and wipe, which are RelayStore
// operations (relay_store.h). Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace messenger_relay_store {

inline constexpr std::string_view kWipeNote =
    "Relay mailbox wiped. On-chain registration is irreversible and is NOT affected.";

// The answer of wipe_mailbox.
struct WipeReceipt {
  static constexpr std::string_view kJsonName = "WipeReceipt";
  uint32_t envelopes_removed = 0;
  uint32_t prekeys_removed = 0;
  std::string note{kWipeNote};

  template <class V>
  void fields(V& v) {
    v("envelopes_removed", envelopes_removed);
    v("prekeys_removed", prekeys_removed);
    v("note", note);
  }
  bool operator==(const WipeReceipt&) const = default;
};

// One poll answer holds at most this many bytes of stored envelopes and, as estimated from the
// stored texts, this much JSON; its first envelope is answered whatever its size.
inline constexpr uint64_t kPollByteBudget = 2097152;
inline constexpr uint64_t kPollJsonBudget = 7340032;

// The page limit of a requested `max`: 0, or 10, 50 or 100 (the next of these not below it).
uint32_t poll_page_limit(uint64_t max);

// The key of an acknowledgement tombstone: lower-case hex of BLAKE3 over the label
// "tavrin-relay/ack-tombstone/v1", then each id behind its little-endian u64 byte length.
std::string ack_tombstone_key(std::string_view mailbox_id, std::string_view envelope_id);

}  // namespace messenger_relay_store
