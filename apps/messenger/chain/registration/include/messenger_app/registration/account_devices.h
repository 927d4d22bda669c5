// The account's signed list of its devices as this device keeps it ("device_list_v1"), the edits
// this device makes to it, what other parts ask of it (the account's other devices as send
// targets, their Curve25519 identity keys, the device-set fingerprint that drives prekey
// republication) and the check of a list received from a relay. Errors are texts: store and
// decoding errors in their debug form, device-list refusals in their display form. Free
// functions on a borrowed profile database; the database's thread.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_registration/device_list.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/store_error.h"

namespace messenger_app::registration {

using messenger_registration::device_list::DeviceList;

// One device a message is sealed to: its fingerprint (the device key as lower-case hex) and the
// prekey header of its device-list entry.
struct SendTarget {
  std::string device_fp;
  base::Bytes prekey_bundle;
  bool operator==(const SendTarget&) const = default;
};

// The stored list when it names the account's current identity key; a fresh one (version 0, no
// devices, unsigned) when none is stored or the stored one names another key (as after an
// identity rotation). The stored list is not verified again.
base::Result<DeviceList, std::string> local_device_list(messenger_store::EncryptedDb& db);
// The same for an account key the caller already holds.
base::Result<DeviceList, std::string> local_device_list(
    messenger_store::EncryptedDb& db, const core_crypto::signatures::KeyPair& account);
base::Result<void, std::string> save_device_list(messenger_store::EncryptedDb& db,
                                                 const DeviceList& list);
// Saves an edited list and notes the changed device set in the prekey rotation state, both in
// one immediate transaction (joining the caller's) or neither.
base::Result<void, std::string> store_device_list_change(messenger_store::EncryptedDb& db,
                                                         const DeviceList& list);

// Removes the entries of `device_pubkey` ("device not in list" when there is none), signs,
// stores the list, notes the changed device set for the prekey rotation state and adds the key to
// the devices this one removed (device_link_state.h), all in one transaction. Nothing is stored
// when a step fails.
base::Result<DeviceList, std::string> remove_linked_device(messenger_store::EncryptedDb& db,
                                                           base::ByteView device_pubkey);

// The entries that are not this device, in list order; nothing when none remains or the list
// cannot be loaded (nor this device's seed read).
std::optional<std::vector<SendTarget>> self_send_devices(messenger_store::EncryptedDb& db);
// The identity Curve25519 key texts of the listed prekey headers, this device's included;
// entries that do not read are skipped, and a list that cannot be loaded gives none.
std::set<std::string> self_device_curves(messenger_store::EncryptedDb& db);

// The list in `bytes` when it decodes, names `account_pubkey` and verifies (signature, at most
// five distinct 32-byte device keys); "device-list did not decode", "device-list account
// mismatch" (checked before the signature) or "device-list failed signature/structural
// verification".
base::Result<DeviceList, std::string> verify_device_list_bytes(base::ByteView bytes,
                                                               base::ByteView account_pubkey);

// BLAKE3 of "tavrin-msg:v1:prekey-device-set", this device's key and the listed device keys in
// ascending byte order (only this device's key when the list cannot be loaded). The error of
// the device key.
base::Result<std::array<uint8_t, 32>, std::string> device_set_fingerprint(
    messenger_store::EncryptedDb& db);

// "contact_account_pubkey:" and the contact id: the contact's pinned 32-byte account key.
std::string contact_account_pubkey_key(std::string_view contact_id);
// Keeps `key` as the contact's account key where none is known yet: one learnt from the chain's
// registration, a card or a link stays. The store's error when the known one cannot be read.
messenger_store::Result<void> learn_contact_account_key(messenger_store::EncryptedDb& db,
                                                        std::string_view contact_id,
                                                        base::ByteView key);

// The identity JSON ({"ed25519_b64","curve25519_b64"}) of a prekey header, or the bytes
// themselves when they already are such JSON; empty for anything else.
base::Bytes messaging_identity_from_prekey_bundle(base::ByteView bytes);

}  // namespace messenger_app::registration
