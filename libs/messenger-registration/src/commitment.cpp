/*
 * Hashes a label, an identity key, a salt, a version and a layer number into one 32-byte BLAKE3
 * commitment; the order of the updates is part of the result.
 */
#include "messenger_registration/commitment.h"

#include "blake3/blake3.h"

namespace messenger_registration::record {

std::array<uint8_t, 32> identity_commitment(base::ByteView identity_public_key,
                                            base::ByteView salt, uint16_t version,
                                            uint8_t layer_id) {
  // The version goes high byte first: version 258 with layer 3 gives 1, 2, 3.
  const uint8_t tail[3] = {uint8_t(version >> 8), uint8_t(version), layer_id};
  return blake3::Hasher()
      .update(base::as_bytes(kCommitmentLabel))
      .update(identity_public_key)
      .update(salt)
      .update(tail)
      .finalize();
}

}  // namespace messenger_registration::record
