// The pair roots of a contact and the pair mailboxes derived from them: the current root, the
// root that lost the last race with its epoch limit, the race rule that both sides run, the
// contact's live pair mailboxes with their owner tags, the mailbox plan of a send, and the
// marks that say whether a pair mailbox is registered on its relays. Every record sits in the
// profile's key-value table; a forgotten one holds an empty value, and a value of the wrong
// length reads as absent. Free functions on a borrowed profile database, on its thread (the
// messaging worker's jobs).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/pair_mailbox_marks.h"
#include "messenger_registration/mailbox_pair.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// A Curve25519 identity public key, own or pinned.
using IdentityKeyView = std::span<const uint8_t, 32>;

std::string pair_root_key(std::string_view contact_id);
std::string pair_root_loser_key(std::string_view contact_id);
std::string pair_root_loser_until_key(std::string_view contact_id);
// Written by the dispatch of an announcement it could not judge for want of an identity key.
std::string pair_root_refusal_key(std::string_view contact_id);
inline constexpr std::string_view kPairRootIdentityUnknown = "identity_unknown";

// The refusal text left by a relay's not-found answer.
inline constexpr std::string_view kPairMailboxNotFound = "relay_says_not_found";

// The contact's current root when it is stored with exactly 32 bytes; a store error is absent.
std::optional<PairRoot> stored_pair_root(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id);

// The current root, else a fresh random one, stored before it is returned. Store when the
// record cannot be read or written: an unreadable root is never replaced by a new one.
Result<PairRoot> pair_root_for_sending(messenger_store::EncryptedDb& db,
                                       std::string_view contact_id);

// The numbering is stored nowhere but is the one both sides use.
enum class PairRootAdoption : uint8_t {
  Adopted,        // no root was held: the contact's root is now the pair root
  AlreadyShared,  // the same root was held: nothing written
  KeptOwn,        // race: the own root stays, the contact's is recorded as the loser
  TookPeer,       // race: the contact's root replaces the own, which is recorded as the loser
};

// Takes the root that the contact announced. When both sides made a root, the root of the
// side with the smaller identity key (memcmp order; equal keys keep the own) wins, and the
// loser stays live through the epoch after the one of `height`. The winner, the loser and the
// loser's limit are written in one transaction (the caller's when one is open): a failure
// leaves the records as they were, Store.
Result<PairRootAdoption> adopt_peer_pair_root(messenger_store::EncryptedDb& db,
                                              std::string_view contact_id,
                                              IdentityKeyView own_identity_key,
                                              IdentityKeyView contact_identity_key,
                                              const PairRoot& contact_root, uint64_t height);

// None, the current root, or the current root followed by the loser while the epoch of
// `height` is at most the loser's limit. Without a current root the loser is not looked at.
std::vector<PairRoot> live_pair_roots(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                      uint64_t height);

// A pair mailbox and the tag that proves ownership of it to its relays.
struct PairMailboxEntry {
  std::string mailbox_id;
  base::Bytes owner_tag;  // 32 bytes; an empty tag is refused by the registration

  bool operator==(const PairMailboxEntry&) const = default;
};

// BLAKE3 of "tavrin-msg:pair-mailbox-owner:v1", the root behind its u32 length, the mailbox id
// behind its u32 length: both contacts compute the same tag.
base::Bytes pair_mailbox_owner_tag(const PairRoot& root, std::string_view mailbox_id);

// The contact's pair mailboxes at `height`, without duplicates: the current root's mailboxes
// of the epoch, the epoch before (from height 10080 on) and the next epoch, then the loser's of
// the epoch and the epoch before.
std::vector<PairMailboxEntry> pair_mailbox_set(messenger_store::EncryptedDb& db,
                                               std::string_view contact_id, uint64_t height);
// The same list, where only registration is meant.
std::vector<PairMailboxEntry> pair_mailbox_registrations(messenger_store::EncryptedDb& db,
                                                         std::string_view contact_id,
                                                         uint64_t height);

// The first-contact plan of the contact's identity key without a live root, the pair plan with
// one, the race plan (sending on the current root, listening on both) with two.
messenger_registration::mailbox_pair::MailboxPlan mailbox_plan_for_contact(
    messenger_store::EncryptedDb& db, std::string_view contact_id,
    IdentityKeyView contact_identity_key, uint64_t height);

// True when the mailbox's registered mark holds a value; empty, absent or unreadable is false.
bool pair_mailbox_registered(messenger_store::EncryptedDb& db, std::string_view mailbox_id);
// After a relay answered that the mailbox is not found: empties the registered mark and notes
// kPairMailboxNotFound as the refusal, so that the next registration pass publishes it again.
// Store errors are dropped.
void forget_pair_mailbox_registration(messenger_store::EncryptedDb& db,
                                      std::string_view mailbox_id);

}  // namespace messenger_app::messaging
