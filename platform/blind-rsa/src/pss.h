// EMSA-PSS encoding with SHA-384 and MGF1-SHA-384 (RFC 8017, section 9.1.1), the message
// encoding of the blind signature. Internal to platform_blind_rsa; pure functions.
#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/result.h"
#include "blind_rsa/error.h"

namespace blind_rsa::detail {

inline constexpr size_t kHashSize = 48;

// Encodes `message` with the given salt into ceil(em_bits / 8) bytes whose top
// 8 * len - em_bits bits are zero. EncodingError when em_bits is too small for hash and salt.
base::Result<base::Bytes, Error> emsa_pss_encode(base::ByteView message, size_t em_bits,
                                                 base::ByteView salt);

}  // namespace blind_rsa::detail
