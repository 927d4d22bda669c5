/*
 * Builds the byte string that a checkpoint's signature covers and verifies that signature against
 * a release key. Signer and verifier must produce identical bytes, so the field order and widths
 * are part of the format.
 */
#include "messenger_registration/checkpoint.h"

#include <algorithm>

#include "messenger_registration/signed_bytes.h"

namespace messenger_registration::checkpoint {

namespace {

// Writes the lowest `bytes` bytes of value, highest first: 258 in 4 bytes becomes 0, 0, 1, 2.
void append_be(base::Bytes& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

base::Bytes SignedCheckpoint::canonical_bytes() const {
  base::Bytes out;
  // The fixed part is 4 + 32 + 8 + 32 + 8 = 84 bytes; only the network label varies.
  out.reserve(84 + network.size());
  append_be(out, network.size(), 4);
  out.insert(out.end(), network.begin(), network.end());
  out.insert(out.end(), genesis.begin(), genesis.end());
  append_be(out, height, 8);
  out.insert(out.end(), block_hash.begin(), block_hash.end());
  append_be(out, extra, 8);
  return out;
}

bool SignedCheckpoint::verify(std::span<const uint8_t, 32> release_key,
                              base::ByteView network_label,
                              const std::array<uint8_t, 32>& expected_genesis) const {
  // A correctly signed checkpoint for another network or genesis is refused here. The size limit
  // keeps the 4-byte length prefix from wrapping.
  if (!std::ranges::equal(network, network_label) || genesis != expected_genesis ||
      network.size() > UINT32_MAX)
    return false;
  // verify_bytes refuses a signature of any length but 64 and a key that is no curve point.
  return verify_bytes(release_key, core_crypto::signatures::kChainCheckpoint, canonical_bytes(),
                      signature);
}

}  // namespace messenger_registration::checkpoint
