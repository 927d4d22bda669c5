// What the "primary" account publishes and how it is kept: the rule that rotates the signed
// prekey, refills the one-time prekeys, forgets an old fallback key and raises the generation
// for a pending bundle replacement, and the local record of the publication (account, header,
// prekey rows, mailbox, owner token). Opens no transaction: the caller runs it inside its own
// and commits before any network work. The database's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Blocks past the proven chain height for which a published bundle is valid.
inline constexpr uint64_t kBundleValidityBlocks = 20160;
// A replacement publishes at least this many one-time prekeys.
inline constexpr size_t kReplacementOneTimePrekeys = 100;

// The proven height + kBundleValidityBlocks, saturating; 0 (no limit declared) while no height
// is proven, since senders refuse a bundle whose limit lies below their own height.
uint64_t bundle_valid_until(std::optional<uint64_t> proven_height);

// The relay record of `publication` for `mailbox`, valid until `valid_until_height`.
messenger_relay_protocol::PrekeyBundleRecord bundle_record(
    std::string_view mailbox, const messenger_crypto::PrekeyPublication& publication,
    uint64_t valid_until_height);

// The signed prekey of the stored publication when its header reads, its envelope key verifies
// and its identity keys are `account`'s; else none.
std::optional<messenger_crypto::SignedPrekey> current_signed_prekey(
    messenger_store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& account);

// Applies the rule at the proven height to `account` (changed: new keys are made and marked
// published), persists the result and returns the record to publish. Store for the store,
// Crypto for key material and for a maintenance state that cannot be saved.
Result<messenger_relay_protocol::PrekeyBundleRecord> build_and_persist_publication_by_rule(
    messenger_store::EncryptedDb& db, messenger_crypto::DeviceIdentity& account,
    std::string_view mailbox, base::ByteView owner_token);

// Attaches the "primary" envelope key, stores the account, the header, the prekey rows, the
// mailbox and the owner token; the record.
Result<messenger_relay_protocol::PrekeyBundleRecord> persist_publication(
    messenger_store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& account,
    std::string_view mailbox, base::ByteView owner_token,
    messenger_crypto::PrekeyPublication& publication);

}  // namespace messenger_app::messaging
