// A release checkpoint: a block of one network named and signed with the release key, which a
// gateway client may take as the anchor of its header walks instead of the genesis. Plain
// values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/bytes.h"

namespace messenger_registration::checkpoint {

struct SignedCheckpoint {
  base::Bytes network;    // the network's label
  base::Bytes signature;  // Ed25519; only 64 bytes can verify
  std::array<uint8_t, 32> genesis{};
  uint64_t height = 0;
  std::array<uint8_t, 32> block_hash{};  // internal order
  uint64_t extra = 0;                    // covered by the signature; nothing reads it

  // What the signature covers, 84 + L bytes, integers big-endian: L (u32), the label,
  // genesis, height, block hash, extra.
  base::Bytes canonical_bytes() const;
  // True only for the expected label byte for byte, the expected genesis and a 64-byte
  // signature by `release_key` under the chain-checkpoint purpose.
  bool verify(std::span<const uint8_t, 32> release_key, base::ByteView network_label,
              const std::array<uint8_t, 32>& expected_genesis) const;
};

}  // namespace messenger_registration::checkpoint
