// The keys of the profile store's entries about one contact: each is its prefix followed
// directly by the contact id, unless its comment says otherwise. Wiping all contacts deletes
// the entries of every prefix here. Every reader and writer names these constants, so that
// profiles already saved keep reading as they were written. Plain constants and pure functions;
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace messenger_store {

// The mailbox the contact's messages go to, which a later card never replaces.
inline constexpr std::string_view kContactMailboxPrefix = "mb:";
// The mailbox the contact's latest card gave, kept beside the one its messages go to.
inline constexpr std::string_view kCardMailboxPrefix = "card_mb:";
// The name the user gave the contact, and the name and picture the contact gave itself.
inline constexpr std::string_view kContactAliasPrefix = "calias:";
inline constexpr std::string_view kContactProfileNamePrefix = "cprof_name:";
inline constexpr std::string_view kContactProfileImagePrefix = "cprof_img:";
// The identity key record of the account behind a contact whose pinned key is another
// compartment's; absent where the pinned key is the account's own.
inline constexpr std::string_view kContactAccountIdentityPrefix = "account_idk:";
// The account key last named to the contact, in hex.
inline constexpr std::string_view kAccountKeyToldPrefix = "account_key_told:";
// The contact's account key and device list as the chain and the contact named them.
inline constexpr std::string_view kContactAccountPubkeyPrefix = "contact_account_pubkey:";
inline constexpr std::string_view kContactDeviceListPrefix = "contact_devlist:";
inline constexpr std::string_view kContactDeviceListTimePrefix = "contact_devlist_ts:";
inline constexpr std::string_view kContactDeviceListMaxVersionPrefix = "contact_devlist_maxver:";
inline constexpr std::string_view kContactDeviceListAskedPrefix = "contact_devlist_asked:";
inline constexpr std::string_view kContactDeviceListAddedPrefix = "contact_devlist_added:";
inline constexpr std::string_view kContactDeviceListDroppedPrefix = "contact_devlist_dropped:";
// The start every device-list entry of a contact shares.
inline constexpr std::string_view kContactDeviceListEntriesPrefix = "contact_devlist";
// The wrap keys agreed with each of the contact's devices ("peer_wrap:{contact}:{device}").
inline constexpr std::string_view kPeerWrapPrefix = "peer_wrap:";
// The changed identity key the contact came back with, waiting for the user's word.
inline constexpr std::string_view kChangedIdentityPrefix = "changed_identity:";
// Set when a changed identity is accepted: the next send takes along what the keys of before
// took and no device of the contact showed.
inline constexpr std::string_view kResendUnshownPrefix = "resend_unshown:";
// The copies the next send to the contact owes, each to it alone.
inline constexpr std::string_view kResendOwedPrefix = "resend_owed:";
// The pair mailboxes' root shared with the contact, the root that lost a race with it and
// until when that one is still read, and the refusal a relay gave the root.
inline constexpr std::string_view kPairRootPrefix = "pair_root:";
inline constexpr std::string_view kPairRootLoserPrefix = "pair_root_loser:";
inline constexpr std::string_view kPairRootLoserUntilPrefix = "pair_root_loser_until:";
inline constexpr std::string_view kPairRootRefusedPrefix = "pair_root_refused:";
// A pair mailbox's registration marks, by mailbox id rather than contact id: its relays took it,
// or refused it.
inline constexpr std::string_view kPairMailboxRegisteredPrefix = "pair_mailbox_registered:";
inline constexpr std::string_view kPairMailboxRefusedPrefix = "pair_mailbox_refused:";
// The refusal the contact's prekey bundle last met, and "1" while the session lacks a
// one-time prekey.
inline constexpr std::string_view kBundleRefusedPrefix = "bundle_refused:";
inline constexpr std::string_view kForwardSecrecyReducedPrefix = "fs_reduced:";
// Left by earlier versions; nothing writes it now, but a wipe still clears it.
inline constexpr std::string_view kHandshakeRefusedPrefix = "handshake_refused:";
// The sealed requests of group controls, by a name of everything that sealed them, given again
// rather than sealed twice.
inline constexpr std::string_view kGroupPrimaryOutPrefix = "group_primary_out:";
// The chat under which the sealed receipts to the contact are recorded.
inline constexpr std::string_view kReceiptsPrefix = "receipts:";
// The messages from the contact whose delivery receipt has not been delivered yet, and the
// receipts' retries.
inline constexpr std::string_view kAckRetryPrefix = "ack_retry_v1:";
inline constexpr std::string_view kAckWaitPrefix = "ack_wait:";
// The messages to the contact parked until a wrap key of it is at hand.
inline constexpr std::string_view kLetterWaitPrefix = "letter_wait:";
// The first set sent to a new contact, re-sent until the contact answers.
inline constexpr std::string_view kFirstSetRetryPrefix = "first_set_retry_v1:";
// A contact request the user declined, and the trust a blocked contact had before the block.
inline constexpr std::string_view kDeclinedRequestPrefix = "declined_req:";
inline constexpr std::string_view kPreblockPrefix = "preblock:";
// When a first message from an unknown key last made the contact's bundle be asked for.
inline constexpr std::string_view kContactBundleAskedPrefix = "contact_bundle_asked:";
// The markers of envelopes not to be opened again ("skip:v2:{sender}:{envelope}:{hash}"); those
// with an empty sender name no contact.
inline constexpr std::string_view kSkipMarkerPrefix = "skip:v2:";

// `prefix` followed by the contact id.
inline std::string contact_key(std::string_view prefix, std::string_view contact_id) {
  return std::string(prefix).append(contact_id);
}
// The key of the mailbox the contact's messages go to.
inline std::string contact_mailbox_key(std::string_view contact_id) {
  return contact_key(kContactMailboxPrefix, contact_id);
}

}  // namespace messenger_store
