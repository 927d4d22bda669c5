// Contacts: the operations of contacts (this profile's own identity that its links carry, the
// keys a contact is named by, blocking, contact links, sealed short cards and invite codes) that
// the desktop asks of the core, on the open profile's store or on the relays that hold cards and
// codes, and the answers to a contact's request and changed key posted to its running worker.
// Implemented by the core's own session (core_session.h) and by the test fake
// (testing/fake_session.h). Called on the thread of the desktop's command; the store's
// operations under the lock that guards the borrowed database handle, the relay operations
// without it, blocking until the relays answer.
//
// The records the family hands out come with it: a contact link as read, a sealed short card,
// a minted invite code and the words of a typed code's refusals. The family also keeps the pure
// rules over them (a link's writing and reading, the comparison of networks, a card's sealing
// and its link's reading, a code's minting and its storage id), so that the wire forms stay the
// core's.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face {

// A contact link "tavrin:contact#…" as read: the sender's mailbox as received (untrimmed), the
// name, the identity key record (empty when absent or undecodable), the relay, the chain id its
// anchor names (nothing for a link without an anchor), and the account behind a link whose
// mailbox and key are another compartment's (as an invite code's link names the request
// channel), by which the receiver files it under the contact it may already have for the account:
// empty texts for a link of the account itself.
struct InviteAccount {
  std::string mailbox;
  base::Bytes identity;
  bool operator==(const InviteAccount&) const = default;
};
struct ContactLink {
  std::string mailbox;
  std::string name;
  base::Bytes identity;
  std::string relay;
  std::optional<std::string> network;
  InviteAccount account;
  base::Bytes account_key;  // the account key the link names, empty when it names none
  bool operator==(const ContactLink&) const = default;
};
// A link's network when it is not this profile's: both chain ids, trimmed.
struct OtherNetwork {
  std::string theirs;
  std::string ours;
  bool operator==(const OtherNetwork&) const = default;
};
// How a link's key was pinned: stored now, the same key already pinned, another key pinned and
// left in place, or no key in the link.
enum class PinOutcome : uint8_t { Pinned, Known, Conflict, NoKey };
// A sealed short card "tavrin:c#…": the id of the sealed blob (64 lower-case hex digits), the
// blob, and the link, the only holder of its key; and the hourly token its upload carries.
struct SealedCard {
  std::string blob_id;
  base::Bytes blob;
  std::string link;
};
using SenderToken = std::array<uint8_t, 16>;
// An invite code "XXXX-XXXX" minted over a payload: the code as shown, the storage id it derives
// (64 lower-case hex digits) and the payload sealed under its key; and the refusals of a code
// that does not open, is gone, or is not a code.
struct MintedInvite {
  std::string code;
  std::string storage_id;
  base::Bytes blob;
};
inline constexpr std::string_view kInviteCannotOpen =
    "код найден, но не расшифровался (неверный код или повреждён)";
inline constexpr std::string_view kInviteGone =
    "приглашение недействительно: истекло, уже использовано или не существовало";
inline constexpr std::string_view kInviteMalformedCode =
    "неверный формат кода (ожидается XXXX-XXXX)";
// What the relay that holds an invite answered: for how many seconds and fetches it keeps it,
// and when it expires (Unix seconds) when it says.
struct InviteStored {
  int64_t ttl_secs = 0;
  int64_t uses_left = 0;
  std::optional<int64_t> expires_at;
  bool operator==(const InviteStored&) const = default;
};

// The own profile card that contacts are shown: visibility is "nobody" whatever was asked.
struct OwnProfile {
  std::string name;
  std::string avatar;
  std::string avatar_img;
  std::string visibility;
  bool operator==(const OwnProfile&) const = default;
};

// A contact as the store lists it, and the profile card its person sent. A contact request's
// trust is kTrustPendingInbound until it is accepted or declined.
inline constexpr std::string_view kTrustPendingInbound = "PendingInbound";
struct ContactRow {
  std::string contact_id;
  std::string trust_state;  // the stored trust text, unchanged
};
struct ContactCard {
  std::string name;
  std::string img;
};

// How this profile names a contact, the same text on every screen that shows it: the alias the
// user gave, else the profile name its person sent (display_name); the first six hex digits of
// the digest of its account's key (key_label), which a contact request from that key is filed
// under; and the mailbox its messages go to, which names it while no key is known (address).
struct ContactNames {
  std::string alias;
  std::string display_name;
  std::string key_label;
  std::string address;
  bool operator==(const ContactNames&) const = default;
};

// The names of every contact read at once, for a list of many: names(id) is what contact_names
// answers for it; and the mailbox entries its messages go to, as stored (untrimmed).
struct ContactNameBook {
  std::map<std::string, ContactNames, std::less<>> by_contact;
  std::map<std::string, std::string, std::less<>> reply_mailboxes;

  ContactNames names(std::string_view contact_id) const {
    auto found = by_contact.find(contact_id);
    return found != by_contact.end() ? found->second
                                     : ContactNames{.address = std::string(contact_id)};
  }
  std::string reply_mailbox(std::string_view contact_id) const {
    auto found = reply_mailboxes.find(contact_id);
    return found != reply_mailboxes.end() ? found->second : std::string();
  }
};

// Which contact stands for each mailbox, read once for a caller that asks about many: the one
// reached at it (by its id or the mailbox its messages go to), else the one whose latest card
// gave it, so that no contact takes another's mailbox by naming it in its card.
struct MailboxOwners {
  std::map<std::string, std::string, std::less<>> reached;
  std::map<std::string, std::string, std::less<>> carded;

  std::optional<std::string> owner(std::string_view mailbox) const {
    for (const auto* by : {&reached, &carded})
      if (auto found = by->find(mailbox); found != by->end()) return found->second;
    return std::nullopt;
  }
};

// Where a contact link's person is filed, and how the key of the mailbox its messages go to was
// pinned.
struct FiledContact {
  std::string contact_id;
  PinOutcome pin = PinOutcome::NoKey;
  bool operator==(const FiledContact&) const = default;
};

// The safety number of the contact's newest "primary" session, and whether the contact is
// verified: "Verified", or blocked after being verified.
struct SafetyNumber {
  std::string number;
  bool verified = false;
};

class Contacts {
 public:
  virtual ~Contacts() = default;

  // This profile's own identity. The public identity of its "primary" account, made and stored
  // on first use, which its links and cards carry; and the header of a new publication of its
  // "request" account, which marks the request channel due.
  virtual base::Result<base::Bytes, Error> ensure_device_identity(Profile& profile) = 0;
  virtual base::Result<base::Bytes, Error> ensure_request_identity_header(Profile& profile) = 0;

  // The own mailbox, under which contacts reach this identity: the stored text as stored, empty
  // when none is stored or it is not UTF-8; and its replacement.
  virtual std::string own_mailbox(Profile& profile) = 0;
  virtual base::Result<void, ContactsError> remember_own_mailbox(Profile& profile,
                                                                 std::string_view mailbox) = 0;

  // The own profile card as stored (empty texts for missing entries), and its replacement,
  // written whole or not at all.
  virtual OwnProfile own_profile(Profile& profile) = 0;
  virtual base::Result<void, Error> set_own_profile(Profile& profile, const OwnProfile& card) = 0;

  // Every contact, oldest first, whatever its trust; the contact's trust text (nothing without a
  // row); the alias it is given, stored as given (the empty text reads as none); and the card
  // its person sent, as stored, and its replacement (a failed write is the store's alone).
  virtual base::Result<std::vector<ContactRow>, Error> contact_rows(Profile& profile) = 0;
  virtual base::Result<std::optional<std::string>, Error> contact_trust(
      Profile& profile, std::string_view contact_id) = 0;
  virtual base::Result<void, Error> set_contact_alias(Profile& profile, std::string_view contact_id,
                                                      std::string_view alias) = 0;
  virtual ContactCard contact_card(Profile& profile, std::string_view contact_id) = 0;
  virtual void set_contact_card(Profile& profile, std::string_view contact_id,
                                const ContactCard& card) = 0;

  // How a contact is named (ContactNames), one at a time or all at once; the same short key
  // form of this identity's own key, by which its contacts name it (empty before it has a key);
  // and whether the contact's pinned key or its account identity is the key of `identity` (a
  // record or a prekey header). Reads only; what cannot be read reads as empty.
  virtual ContactNames contact_names(Profile& profile, std::string_view contact_id) = 0;
  virtual ContactNameBook contact_name_book(Profile& profile) = 0;
  virtual std::string own_key_label(Profile& profile) = 0;
  virtual bool names_identity(Profile& profile, std::string_view contact_id,
                              base::ByteView identity) = 0;

  // Which contact stands for a mailbox (MailboxOwners), for all mailboxes at once or one, among
  // every contact or among those that are no contact request; the mailbox a contact is reached
  // at (its stored one trimmed, else its id); and the mailbox a group lists it under: the
  // account mailbox its latest card gave unless another contact stands for that mailbox in
  // `owners`, else the one it is reached at. Reads only; store failures count as no match.
  virtual MailboxOwners mailbox_owners(Profile& profile, bool with_requests) = 0;
  virtual std::optional<std::string> contact_for_mailbox(Profile& profile, std::string_view mailbox,
                                                         bool with_requests) = 0;
  virtual std::string reply_mailbox(Profile& profile, std::string_view contact_id) = 0;
  // The mailbox stored for a contact's messages as it stands (untrimmed): empty when none is
  // stored, it cannot be read or it is not UTF-8.
  virtual std::string stored_mailbox(Profile& profile, std::string_view contact_id) = 0;
  virtual std::string group_mailbox(Profile& profile, std::string_view contact_id,
                                    const MailboxOwners& owners) = 0;

  // The contact's safety number (nothing before a "primary" session exists), and the mark that
  // the user compared it: "Verified" with the time now, mirrored onto the contact's threads, in
  // one immediate transaction; NotVerifiable unless the trust is "Unverified" or "Verified" and
  // the session has a safety number.
  virtual base::Result<std::optional<SafetyNumber>, Error> safety_number(
      Profile& profile, std::string_view contact_id) = 0;
  virtual base::Result<void, Error> mark_verified(Profile& profile,
                                                  std::string_view contact_id) = 0;

  // The contact's pinned Curve25519 key text; nothing without a row or a readable pin.
  virtual base::Result<std::optional<std::string>, Error> pinned_curve(
      Profile& profile, std::string_view contact_id) = 0;

  // Blocks the contact, remembering its trust, or unblocks it, restoring that trust; and the
  // trust the block remembered ("Verified", "Unverified", "PendingInbound", "IdentityChanged").
  virtual base::Result<void, Error> set_contact_blocked(Profile& profile,
                                                        std::string_view contact_id,
                                                        bool blocked) = 0;
  virtual base::Result<std::optional<std::string>, Error> trust_before_block(
      Profile& profile, std::string_view contact_id) = 0;

  // Contact links. The link for `mailbox`, naming `account` behind it when it is not empty:
  // anchored in the mailbox's swarm under the chain id of the profile's verified relay list when
  // that list places the mailbox on a relay with an address, else the plain link naming `relay`;
  // a text read as a link (nothing for what is no link, its anchor or key dropped when damaged);
  // and the link's network when the profile's verified relay list names another. Reads only.
  virtual std::string contact_link(Profile& profile, std::string_view mailbox,
                                   std::string_view name, base::ByteView identity,
                                   std::string_view relay, const InviteAccount& account) = 0;
  virtual std::optional<ContactLink> read_contact_link(std::string_view text) = 0;
  virtual std::optional<OtherNetwork> other_network(Profile& profile, const ContactLink& link) = 0;
  // The key of a link pinned for a contact that has none; and the mailbox to answer the contact
  // on, kept unless one is (true when it wrote).
  virtual base::Result<PinOutcome, Error> pin_invited_identity(Profile& profile,
                                                               std::string_view contact_id,
                                                               base::ByteView identity) = 0;
  virtual bool remember_reply_mailbox(Profile& profile, std::string_view contact_id,
                                      std::string_view mailbox) = 0;
  // The person of a link that names `mailbox` filed: under the contact this profile already has
  // for the link's account (by the key the link pins or its account's key behind it, else by
  // the link's mailbox or its account's, a chat opened by the account's mailbox alone included),
  // else under `mailbox`; the key of the mailbox its messages go to pinned (the account's own
  // when they go to the account's mailbox, else the link's) and, unless that pin conflicts, the
  // account behind the link remembered (remember_link_account). A pin that fails answers its
  // error and files nothing.
  virtual base::Result<FiledContact, Error> file_invited_contact(Profile& profile,
                                                                 const ContactLink& link,
                                                                 std::string_view mailbox) = 0;
  // What a link tells of the account behind it, kept for the contact it was filed under: the
  // account's identity key beside the pin (unless the contact's keys already name it) and the
  // account's mailbox as the one its latest card gave, by which the person is found and named
  // as the account whichever card comes next. A failed write is the store's alone.
  virtual void remember_link_account(Profile& profile, std::string_view contact_id,
                                     const InviteAccount& account) = 0;

  // Short cards. A text sealed into a card under a fresh key; the blob id a card link names
  // (nothing for a text that is no card link); the token of this hour that an upload carries
  // (nothing when the account's blinding key can be neither read nor made); the card uploaded to
  // every relay of `bases` in order (its link when one took it, else CardUnpublished with the
  // last failure's words); and the text of a card link from the first relay whose blob matches
  // it and opens (else CardUnresolved with the last failure's words).
  virtual SealedCard seal_short_card(base::ByteView text) = 0;
  virtual std::optional<std::string> short_card_blob_id(std::string_view link) = 0;
  virtual std::optional<SenderToken> contact_card_sender_token(Profile& profile) = 0;
  virtual base::Result<std::string, Error> publish_sealed_card_swarm(
      std::span<const std::string> bases, const SealedCard& card, const TransportConfig& transport,
      const SenderToken& token) = 0;
  virtual base::Result<base::Bytes, Error> resolve_card_link_swarm(
      std::span<const std::string> bases, std::string_view link,
      const TransportConfig& transport) = 0;

  // Invite codes. A fresh code with `payload` sealed under it; the storage id a typed code
  // derives (nothing for a text that is no code; the derivation holds 64 MiB for a moment, so it
  // runs off the interactive threads). Held by the first relay of `bases`: the minted invite
  // stored there for the terms every code is stored for (a day, two fetches; the relay's answer,
  // else InviteUnpublished with the failure's words), and the payload a typed code holds, along
  // an onion route ending there when the transport is onion-only: InviteMalformedCode for no
  // code, InviteGone when the relay has no such invite, InviteCannotOpen when its payload does
  // not open under the code, else InviteUnresolved with the failure's words.
  virtual MintedInvite mint_invite(base::ByteView payload) = 0;
  virtual std::optional<std::string> invite_storage_id(std::string_view typed_code) = 0;
  virtual base::Result<InviteStored, Error> publish_invite_swarm(
      const MintedInvite& invite, std::span<const std::string> bases,
      const TransportConfig& transport) = 0;
  virtual base::Result<base::Bytes, Error> resolve_invite_swarm(
      std::string_view typed_code, std::span<const std::string> bases,
      const TransportConfig& transport) = 0;

  // Posted to the profile's running worker: the acceptance or the decline of the contact's
  // request (their outcome is seen in the contact's trust), and the acceptance of its changed
  // identity key. Each job's one reply arrives on the channel once it has run (closed unanswered
  // when the worker stops first).
  virtual std::unique_ptr<TrustWait> accept_contact(Worker& worker, std::string contact_id) = 0;
  virtual std::unique_ptr<TrustWait> decline_contact(Worker& worker, std::string contact_id) = 0;
  virtual std::unique_ptr<TrustWait> accept_changed_key(Worker& worker, std::string contact_id) = 0;
};

}  // namespace messenger_app::face
