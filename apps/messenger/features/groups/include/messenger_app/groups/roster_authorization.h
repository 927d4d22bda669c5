// The author keys a group roster authorizes: the map from each member mailbox to the identity
// keys of that member's devices, computed by the owner's controlling device from what it
// trusts (roster_keys), shipped in its snapshots and stored by every member device together
// with the epoch it belongs to ("group_author_keys:{group_id}"). A stored map counts only
// while its epoch is the group's current one. Free functions on a borrowed profile database,
// on its thread; the writer joins the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::groups::v2 {

inline constexpr std::string_view kNoVouchedMemberKey = "Нет удостоверенного ключа участника";
inline constexpr std::string_view kNoVouchedMemberDevices =
    "Нет удостоверенного списка устройств участника";

// "group_author_keys:{group_id}".
std::string roster_authorization_key(std::string_view group_id);

// The author key map of `rows`: for the own member this device's key, then the own other
// devices' keys without repeats; for a single-device contact its pinned key; for a
// multi-device contact every device of its current list. A later row of the same mailbox
// replaces an earlier one. GroupProtocol (kNoVouchedMemberKey, kNoVouchedMemberDevices) for a
// member without vouched keys, Crypto for an undecodable device or a key without Ed25519
// text, Store when the account-key lookup fails, own_identity's errors; no partial map.
messaging::Result<AuthorKeys> roster_keys(messenger_store::EncryptedDb& db,
                                          std::span<const Member> rows,
                                          std::string_view own_mailbox);

// Stores the map for `epoch` as the compact array [epoch, map], replacing the previous one.
messaging::Result<void> authorize_roster(messenger_store::EncryptedDb& db,
                                         std::string_view group_id, uint64_t epoch,
                                         const AuthorKeys& author_keys);

// Whether the stored map of the group's current epoch lists `key` for `mailbox`.
bool roster_authorizes(messenger_store::EncryptedDb& db, std::string_view group_id,
                       std::string_view mailbox, const IdentityPublicKey& key);
// The same for the message gate, which must not take a failed read for a refusal: Store then.
messaging::Result<bool> roster_lists(messenger_store::EncryptedDb& db, std::string_view group_id,
                                     std::string_view mailbox, const IdentityPublicKey& key);

// The identity this device signs `group_id`'s messages with: the "primary" one, unless the
// group's current map lists under `own_mailbox` the "request" one and not it, as an owner who
// met this account through its request mailbox knows only that key. Store when a read fails,
// own_identity's errors.
messaging::Result<messenger_crypto::DeviceIdentity> own_group_identity(
    messenger_store::EncryptedDb& db, std::string_view group_id, std::string_view own_mailbox);

// This device's identity whose public key is `key`, the one a binding of its own names: the
// "primary" one or the "request" one; Crypto when it is neither.
messaging::Result<messenger_crypto::DeviceIdentity> own_identity_bound(
    messenger_store::EncryptedDb& db, const IdentityPublicKey& key);

// Whether the contact's pinned key is authorized for `mailbox`.
bool authenticated_member(messenger_store::EncryptedDb& db, std::string_view group_id,
                          std::string_view mailbox, std::string_view contact_id);

// The first contact, in the store's order, whose pinned key the current map lists for
// `mailbox`: the member as this profile knows them, whatever mailbox their contact was made
// from (a request from a session, for one, names none).
std::optional<std::string> authenticated_contact(messenger_store::EncryptedDb& db,
                                                 std::string_view group_id,
                                                 std::string_view mailbox);

// The smallest mailbox under which the current map lists the contact's pinned key.
std::optional<std::string> authenticated_mailbox(messenger_store::EncryptedDb& db,
                                                 std::string_view group_id,
                                                 std::string_view contact_id);

}  // namespace messenger_app::groups::v2
