// The sealing step under wrap, with the ephemeral secret and nonce given, so that tests can
// seal frames of their choosing. Internal to messenger_crypto; any thread.
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/envelope_wrap.h"

namespace messenger_crypto::envelope_wrap::detail {

// `blob` is kHeaderSize bytes of room, the padded frame and kTagSize bytes of room; on return
// it is the wrapped blob. On failure the frame is wiped.
base::Result<void, CryptoError> seal_in_place(KeyView ephemeral_secret,
                                              std::span<const uint8_t, 24> nonce,
                                              const WrapPublicKey& recipient,
                                              std::span<uint8_t> blob);

}  // namespace messenger_crypto::envelope_wrap::detail
