// The relay's side of the onion layer format: peeling the one layer addressed to this relay
// with its onion key, and sealing a reply layer under the hop's reply secret. Pure functions
// apart from the random source; any thread. The reply secret is wiped when dropped.
#pragma once

#include <optional>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/aead.h"
#include "core_crypto/device_pairing.h"
#include "messenger_registration/onion.h"

namespace messenger_relay_server {

using messenger_registration::onion::unpad_payload;
using ReplySecret = messenger_registration::onion::HopSecret;

// What one layer says: pass the inner packet to the next hop, or run the payload here.
struct PeeledForward {
  base::Bytes next_hop;  // raw bytes, not yet checked to be UTF-8
  base::Bytes inner;
};
struct PeeledTerminal {
  base::Bytes payload;  // unpadded
};
using Peeled = std::variant<PeeledForward, PeeledTerminal>;

struct PeeledWithSecret {
  Peeled peeled;
  ReplySecret reply_secret;
};

// Nothing for a packet shorter than a layer, a non-contributory ephemeral key, a tag that does
// not verify, lengths that overrun the plaintext, a kind other than forward-with-address or
// final-without-address, or a final payload whose length prefix overruns it.
std::optional<PeeledWithSecret> peel_keep_secret(
    const core_crypto::device_pairing::PairingKey& onion_key, base::ByteView packet);
std::optional<Peeled> peel(const core_crypto::device_pairing::PairingKey& onion_key,
                           base::ByteView packet);

// nonce | sealed pad_payload(plaintext) under the reply key of `reply_secret`.
base::Result<base::Bytes, core_crypto::aead::AeadError> seal_reply(const ReplySecret& reply_secret,
                                                                   base::ByteView plaintext);

}  // namespace messenger_relay_server
