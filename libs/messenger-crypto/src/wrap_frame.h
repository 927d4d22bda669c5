// The sealing step under wrap, with the ephemeral secret and nonce given, so that tests can
// seal frames of their choosing. Internal to messenger_crypto; any thread.
#pragma once

#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_crypto/envelope_wrap.h"

namespace messenger_crypto::envelope_wrap::detail {

base::Result<base::Bytes, CryptoError> seal_frame(KeyView ephemeral_secret,
                                                  std::span<const uint8_t, 24> nonce,
                                                  const WrapPublicKey& recipient,
                                                  base::ByteView frame);

}  // namespace messenger_crypto::envelope_wrap::detail
