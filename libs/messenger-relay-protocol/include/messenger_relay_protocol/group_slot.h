// The signed content of a group's relay slot: the group owner signs its canonical bytes, the
// relay checks the signature before storing it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"
#include "json/hex.h"

namespace messenger_relay_protocol::group_slot {

// The form of `descriptor` and `sig_owner`: lower-case hex written, either case read,
// "hex length is odd" for an odd number of digits.
inline constexpr wire_json::Hex hex_bytes{};

inline constexpr uint16_t kGroupSlotVersion = 2;

struct GroupSlotMessageV2 {
  static constexpr std::string_view kJsonName = "GroupSlotMessageV2";
  uint16_t v = kGroupSlotVersion;
  std::string slot_id;
  uint64_t seq = 0;
  base::Bytes descriptor;  // the group relay descriptor
  base::Bytes sig_owner;   // 64-byte owner signature over canonical_bytes()

  // v (u16), slot_id and descriptor behind u32 lengths, seq (u64), all big-endian; sig_owner
  // is not part of it.
  base::Bytes canonical_bytes() const;

  // Sets sig_owner to the owner's signature over the canonical bytes.
  void sign(const core_crypto::signatures::KeyPair& owner);
  // Succeeds when sig_owner is a valid signature of `owner` over the canonical bytes; a
  // sig_owner that is not 64 bytes is InvalidSignature.
  base::Result<void, core_crypto::signatures::SignatureError> verify(
      const core_crypto::signatures::PublicKey& owner) const;

  template <class V>
  void fields(V& f) {
    f("v", v);
    f("slot_id", slot_id);
    f("seq", seq);
    f("descriptor", descriptor, hex_bytes);
    f("sig_owner", sig_owner, hex_bytes);
  }
  bool operator==(const GroupSlotMessageV2&) const = default;
};

}  // namespace messenger_relay_protocol::group_slot
