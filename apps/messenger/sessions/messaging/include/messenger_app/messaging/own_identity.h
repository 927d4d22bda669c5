// This profile's own device identities, one Olm account per slot ("primary" behind the account
// mailbox, "request" behind the request mailbox, and on a linked device the donor's account
// kept aside), the envelope-wrap secret of each slot, the
// identity generation that publications carry and the opening-key field of sent frames. Free
// functions on a borrowed profile database; the database's thread. Store failures are Store,
// unusable key material Crypto.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_crypto/opening_key_field.h"
#include "messenger_crypto/prekeys.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kPrimarySlot = "primary";
inline constexpr std::string_view kRequestSlot = "request";
// On a device linked from a donor's bundle: the donor's imported Olm account, kept only to read
// what was sent to the account before linking. It is never published, and new sessions use the
// device's own "primary" account.
inline constexpr std::string_view kDonorAccountSlot = "donor-primary";

// Whether this profile is a device linked to its account from a donor (it holds the donor's
// account): such a device publishes its own device bundle only, never the account's bundle or
// request channel, which the donor keeps publishing. Store when the row cannot be read.
Result<bool> is_linked_device(messenger_store::EncryptedDb& db);

// "wrap_key:" and the slot: the blob of the slot's 32-byte envelope-wrap secret.
std::string wrap_key_name(std::string_view slot);

// The public identity JSON of the "primary" account. A missing row, or one whose public blob
// is empty and whose pickle does not restore, gets a new account; a restorable pickle gets its
// public blob back. Writes only after a second read inside an immediate transaction (joining
// the caller's), so that a racing publication's identity is never replaced.
Result<base::Bytes> ensure_device_identity(messenger_store::EncryptedDb& db);

// The header blob of a new publication of the "request" account (created on first use): a
// fresh signed prekey, the identity generation and the "request" envelope key, with the
// account stored again, all in one immediate transaction of its own. The account keeps one
// previous signed prekey, so first messages made against the header before still open.
// The same transaction marks the request channel due: a card made from the header names the
// request mailbox, and nobody can write there until the channel is published again.
Result<base::Bytes> ensure_request_identity_header(messenger_store::EncryptedDb& db);

// The mark "request channel due": the count of request headers made, raised by every new
// one, against the count the last successful publication of the channel began after. The
// count made while the channel is due, else 0; a store failure reads as due, so that a
// publication is tried rather than skipped.
inline constexpr std::string_view kRequestChannelDueKey = "request_channel_due";
uint64_t request_channel_due(messenger_store::EncryptedDb& db);
// Records that the headers up to `seen` (a value request_channel_due gave before a publication
// began) are published; a header made meanwhile keeps the channel due.
Result<void> clear_request_channel_due(messenger_store::EncryptedDb& db, uint64_t seen);

// The slot's stored account, or a new one (not stored) when the slot is empty; Store for a
// failed read, Crypto for a pickle that does not restore.
Result<messenger_crypto::DeviceIdentity> load_or_create_own_account(
    messenger_store::EncryptedDb& db, std::string_view slot);

// Writes the whole row of `slot`: the public identity JSON (never empty), the pickle and
// suite 1. The public blob written.
Result<base::Bytes> store_own_account(messenger_store::EncryptedDb& db, std::string_view slot,
                                      const messenger_crypto::DeviceIdentity& account);

// "identity_generation" as 4 bytes little-endian; 0 when absent, of another length or
// unreadable.
uint32_t identity_generation(messenger_store::EncryptedDb& db);
// Stores `generation` when the stored one is lower; the generation only grows.
Result<void> raise_identity_generation(messenger_store::EncryptedDb& db, uint32_t generation);

// The slot's stored 32-byte secret; else a new one stored after a second read inside an
// immediate transaction, which joins the caller's (and then leaves the commit to it). A stored
// value of another length is replaced.
Result<messenger_crypto::envelope_wrap::WrapSecret> load_or_create_wrap_secret(
    messenger_store::EncryptedDb& db, std::string_view slot);

// Makes the slot's envelope key, signed by `account`, the envelope key of `publication`
// (replacing one already there). Crypto when the publication is another identity's.
Result<void> attach_own_wrap_key(messenger_store::EncryptedDb& db,
                                 const messenger_crypto::DeviceIdentity& account,
                                 std::string_view slot,
                                 messenger_crypto::PrekeyPublication& publication);

// The 128-byte opening-key field of `account` (the "primary" one) and the "primary" envelope
// key, which is created when missing.
Result<messenger_crypto::OpeningKeyField> own_opening_key_field(
    messenger_store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& account);

}  // namespace messenger_app::messaging
