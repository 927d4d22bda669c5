// The sealing steps of the onion format with the ephemeral secret and nonce given, so that
// tests can seal layers of their choosing. Internal to messenger_registration; any thread.
#pragma once

#include <optional>
#include <span>

#include "messenger_registration/onion.h"

namespace messenger_registration::onion::detail {

using NonceView = std::span<const uint8_t, kNonceSize>;

std::optional<SealedLayer> seal_layer_with(KeyView ephemeral_secret, NonceView nonce,
                                           KeyView onion_pubkey, base::ByteView next,
                                           base::ByteView inner);

base::Result<base::Bytes, core_crypto::aead::AeadError> seal_reply_with(KeyView shared_secret,
                                                                        NonceView nonce,
                                                                        base::ByteView inner);

}  // namespace messenger_registration::onion::detail
