// What this device trusts about a group member's devices, derived only from what it already
// holds: a contact's pinned identity key or its account-signed device list, and for the own
// account this device's local signed list. A v2 group never trusts a key because a payload
// names it; every author key and every receiving device comes from here. The one key a payload
// may add is the partner of an identity binding that a key the contact is already trusted for
// signed itself (identity_binding.h). The origin of a
// one-to-one payload is a contact id or kSelfDevices for the own account's other devices.
// Free functions on a borrowed profile database, on its thread; they never touch the network.
// Lookups answer "nothing" and predicates false for store failures and unreadable data alike.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::v2 {

// The origin of payloads from the own account's other devices (compared exactly).
inline constexpr std::string_view kSelfDevices = "self-devices";

// One device a payload must reach: the device key as lower-case hex and its prekey header.
using DeviceTarget = registration::SendTarget;

// The floor against a rolled-back list: decimal digits with an optional leading "+"; anything
// else, an empty text or an overflow is 0.
uint64_t device_list_floor(std::string_view text);

// The contact's pinned identity: its JSON form, else the identity of a pinned relay bundle.
std::optional<IdentityPublicKey> contact_identity(messenger_store::EncryptedDb& db,
                                                  std::string_view contact_id);

// "identity_binding:" and a contact id: the identity binding kept for the contact.
std::string identity_binding_key(std::string_view contact_id);

// Keeps `binding` for the contact when it verifies and the contact's own pin or device list
// vouches for one of its two keys, replacing the one kept; drops it otherwise. Store when a
// read or the write fails.
messaging::Result<void> learn_identity_binding(messenger_store::EncryptedDb& db,
                                               std::string_view contact_id,
                                               const IdentityBinding& binding);

// The key the contact's kept binding pairs with one of `keys`; nothing otherwise.
std::optional<IdentityPublicKey> bound_key(messenger_store::EncryptedDb& db,
                                           std::string_view contact_id,
                                           std::span<const IdentityPublicKey> keys);

// The contact's pinned identity, then the key its kept binding pairs with it; empty without a
// pinned identity.
std::vector<IdentityPublicKey> contact_keys(messenger_store::EncryptedDb& db,
                                            std::string_view contact_id);

// Whether the contact's devices come from its account-signed device list: it keeps an account
// key and a list of that account was accepted once. A contact whose account never published a
// list (one that has a single device) is known by its pinned key, as one without an account key
// is; once a list was accepted, only a list that verifies counts, so a list that no longer does
// never hands the contact back to its pinned key alone. Store when a read fails.
messaging::Result<bool> multi_device_contact(messenger_store::EncryptedDb& db,
                                             std::string_view contact_id);

// The prekey headers of the contact's device list, in list order, when the list verifies
// against the contact's account key and is not below the version floor.
std::optional<std::vector<base::Bytes>> device_headers(messenger_store::EncryptedDb& db,
                                                       std::string_view contact_id);

// The devices of the origin: the own other devices, or the entries of the contact's current
// device list.
std::optional<std::vector<DeviceTarget>> device_targets(messenger_store::EncryptedDb& db,
                                                        std::string_view origin);

// Whether the origin vouches for `key`: a listed own device, a device of a multi-device
// contact's current list, or the pinned key of any other contact, or for a contact the key
// its kept binding pairs with one of those. A key without Ed25519 text never is.
bool authorized_identity(messenger_store::EncryptedDb& db, std::string_view origin,
                         const IdentityPublicKey& key);
// The same for the gates that must not take a failed read for a refusal: Store then.
messaging::Result<bool> vouches_for(messenger_store::EncryptedDb& db, std::string_view origin,
                                    const IdentityPublicKey& key);

// Whether the origin speaks for `mailbox` in a group: the own devices only for the own mailbox,
// a contact for its recorded mailbox or the account mailbox its card gave in its session (a
// contact met through a request mailbox is in groups under its account's) or, while none is
// recorded, any. Store when a read fails.
messaging::Result<bool> origin_owns_mailbox(messenger_store::EncryptedDb& db,
                                            std::string_view own_mailbox, std::string_view origin,
                                            std::string_view mailbox);

// The full identity of the origin's device whose Ed25519 key is `signer`: the first own other
// device in list order; for a contact its pinned key or the key its binding pairs with it,
// else the first device of its list. A contact without a pinned identity has none.
std::optional<IdentityPublicKey> control_sender(messenger_store::EncryptedDb& db,
                                                std::string_view origin, std::string_view signer);

// True when a contact (not pending inbound) owns `mailbox` and none of the contacts owning it
// vouches for `key`; false when no contact owns it.
bool own_pin_disagrees(messenger_store::EncryptedDb& db, std::string_view mailbox,
                       const IdentityPublicKey& key);

// The envelope keys of the origin's devices, in order: the own other devices, a multi-device
// contact's listed devices, or any other contact's "primary" key.
// RecipientHasNoEnvelopeKey when there is no device or any device lacks a usable key; Store
// when the account-key lookup fails.
messaging::Result<std::vector<messenger_crypto::envelope_wrap::WrapPublicKey>> recipient_wrap_keys(
    messenger_store::EncryptedDb& db, std::string_view origin);

// The members a distribution must reach: every other member, and the own member only while
// the account has another device.
size_t recipient_count(messenger_store::EncryptedDb& db, std::span<const Member> rows,
                       std::string_view own_mailbox);

}  // namespace messenger_app::groups::v2
