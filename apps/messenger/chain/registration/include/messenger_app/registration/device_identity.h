// This installation's device signing key: an Ed25519 key derived from a per-installation seed
// ("md_device_seed", 32 random bytes made once), whose public key as lower-case hex is the
// device fingerprint that device lists, prekey mailboxes and own-device copies name. Free
// functions on a borrowed profile database; the database's thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core_crypto/signatures.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/store_error.h"

namespace messenger_app::registration {

inline constexpr std::string_view kDeviceSeedKey = "md_device_seed";

using DevicePublicKey = std::array<uint8_t, 32>;

// The key of the stored 32-byte seed; a missing seed, or one of another length, is replaced by
// a new random one (made after a second read inside an immediate transaction, which joins the
// caller's). The seed is stored before its key is returned, so the key never changes from call
// to call: a failed read (which never overwrites the stored seed) or a failed write is the
// store's error.
messenger_store::Result<core_crypto::signatures::KeyPair> device_identity(
    messenger_store::EncryptedDb& db);
messenger_store::Result<DevicePublicKey> device_pubkey(messenger_store::EncryptedDb& db);
// The public key as 64 lower-case hex characters.
messenger_store::Result<std::string> device_fp_hex(messenger_store::EncryptedDb& db);

// The public key of the stored seed without creating one: nothing while no 32-byte seed is
// stored or it cannot be read.
std::optional<DevicePublicKey> stored_device_pubkey(messenger_store::EncryptedDb& db);
// The fingerprint of stored_device_pubkey. Never fails, never writes.
std::optional<std::string> device_fp_hex_if_any(messenger_store::EncryptedDb& db);

}  // namespace messenger_app::registration
