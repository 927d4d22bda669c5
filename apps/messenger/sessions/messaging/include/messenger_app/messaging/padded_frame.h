// The padded inner frame of every payload sealed for a peer: the payload behind its 32-bit
// length, the 128-byte opening-key field (or zeros), and zero bytes up to the relay size class,
// so that frames reveal only their class; and the bound form, which ties a plaintext to the id
// of the envelope that carries it. Pure functions; any thread.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "messenger_crypto/opening_key_field.h"

namespace messenger_app::messaging {

// The length field and the opening-key field.
inline constexpr size_t kFrameOverhead = 4 + messenger_crypto::kOpeningKeyFieldSize;
inline constexpr std::string_view kBoundMagic{"\0TOLM02\0", 8};

// The frame of `payload` with `field`, or with 128 zero bytes; allocated once at its final
// length, the larger of L + 132 and its size class.
base::Bytes pad_with_opening_key(base::ByteView payload,
                                 const std::optional<messenger_crypto::OpeningKeyField>& field);
// The frame without a field.
base::Bytes pad_to_bucket(base::ByteView payload);
// The frame of the magic, the id behind its 16-bit length and the plaintext. An id longer than
// 65,535 bytes is a caller's fault and stops the program.
base::Bytes pad_bound(base::ByteView envelope_id, base::ByteView plaintext,
                      const std::optional<messenger_crypto::OpeningKeyField>& field);

// The plaintext of a bound frame whose id is `expected_id`; nothing for any other frame.
std::optional<base::Bytes> bound_plain(base::ByteView frame, base::ByteView expected_id);
// The plaintext of a bound frame whatever its id; nothing for a frame not well formed.
std::optional<base::Bytes> unpad_plain(base::ByteView frame);

}  // namespace messenger_app::messaging
