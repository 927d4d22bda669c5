// Cover envelopes: traffic without content that an identity sends into its own account mailbox
// and throws away when it fetches it. Only the identity itself can recognise one: the padded
// cover data (a magic and 96 random bytes) is sealed under a key derived from its blinding
// key. The cover key is recomputed when needed and never stored. Pure functions apart from the
// blinding key read; the store handle's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::cover {

inline constexpr std::string_view kCoverKeyContext = "tavrin-msg:cover-key:v1";
inline constexpr std::string_view kCoverMagic{"\0TMCOVER1\0", 10};
inline constexpr size_t kCoverRandomBytes = 96;
inline constexpr uint32_t kCoverTtlSecs = 60;

using CoverKey = base::Secret<32>;

// BLAKE3 of the context text followed by the blinding key.
CoverKey cover_key(const messaging::BlindingKey& blinding_key);

// The magic and 96 fresh random bytes in the padded frame without an opening key (1024
// bytes), sealed with the device-transfer seal under the cover key: 1064 bytes.
base::Bytes seal_cover(const messaging::BlindingKey& blinding_key);

// A cover envelope for `mailbox` (taken unchanged): protocol 3, suite 1, a fresh random id and
// nonce, the size class of the sealed cover and a lifetime of 60 seconds. Store when the
// blinding key cannot be read or created.
messaging::Result<messenger_relay_protocol::Envelope> cover_envelope(
    messenger_store::EncryptedDb& db, std::string_view mailbox);

// True when `blob` opens under this identity's cover key to a frame whose length field is at
// least the magic's length, fits the frame, and is followed by the magic. Never fails.
bool is_cover(const messaging::BlindingKey& blinding_key, base::ByteView blob);
// The same under a cover key derived once, as a batch of fetched envelopes holds it.
bool is_cover_under(const CoverKey& cover_key, base::ByteView blob);

}  // namespace messenger_app::cover
