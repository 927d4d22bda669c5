// Encoding and decoding of the fields of a normal message, whose trailing authentication code
// has the length that the session's configuration gives. Internal to platform_olm.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "olm/errors.h"
#include "olm/keys.h"

namespace olm::detail {

struct DecodedMessage {
  Curve25519PublicKey ratchet_key;
  uint32_t chain_index = 0;
  base::ByteView ciphertext;
  base::ByteView authenticated;  // everything before the code: what the code covers
  base::ByteView mac;
};

// Views into `bytes`, which must outlive the result.
base::Result<DecodedMessage, Error> decode_message(base::ByteView bytes, size_t mac_size);

// Version and fields, without the code.
base::Bytes encode_message_fields(const Curve25519PublicKey& ratchet_key, uint32_t chain_index,
                                  base::ByteView ciphertext);

}  // namespace olm::detail
