// Envelopes of the shared account mailbox that belong to another device of this account: the
// own device tag (the first 12 hex digits of this device's fingerprint), the older id form that
// names the device after the last "#", and the trial that tells whether an envelope handled
// before is a copy for another device and must stay on the relays. Synchronous; the trial works
// on duplicates only and changes no session, no identity and nothing stored.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/screening/candidate_session.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The first 12 characters of this device's hex fingerprint (all of it when shorter); nothing
// while the device has no fingerprint yet. Reads only; never fails.
std::optional<std::string> own_device_tag(messenger_store::EncryptedDb& db);
// The same of a fingerprint text as registration::device_fp_hex_if_any gives it.
std::optional<std::string> own_device_tag(const std::optional<std::string>& device_fp_hex);

// True when the text after the id's last "#" is exactly 12 hex digits (either case) that
// differ byte for byte from the own tag; without a 12-character own tag every such id is
// another device's.
bool legacy_copy_of_another_device(std::string_view envelope_id,
                                   std::optional<std::string_view> own_tag);

// True when the handled envelope's blob is wrapped to a key this device does not hold (an
// unopenable blob beginning with the wrap version 0x01), or when its plaintext, opened on a
// duplicate of a candidate session or of the identity, is a copy for another device or a
// malformed copy.
bool handled_blob_is_another_devices(messenger_store::EncryptedDb& db, base::ByteView sealed_blob,
                                     std::span<const CandidateSession> candidates,
                                     const messenger_crypto::DeviceIdentity& identity,
                                     std::optional<std::string_view> own_tag);

// The trial behind it on the unwrapped bytes (or the whole blob when no wrap came off): false
// for bytes that are no Olm message record, open nowhere, are no padded frame, are no device
// copy or are this device's copy.
bool handled_copy_opens_for_another_device(base::ByteView bytes,
                                           std::span<const CandidateSession> candidates,
                                           const messenger_crypto::DeviceIdentity& identity,
                                           std::optional<std::string_view> own_tag);

}  // namespace messenger_app::messaging
