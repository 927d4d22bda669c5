// The core's own contacts (this profile's own identity, the keys a contact is named by,
// blocking, contact links, short cards and invite codes): each operation is the core's function
// of the same name.
#include "messenger_store/contacts.h"

#include "base/utf8.h"
#include "messenger_app/contact_book/contact_cards.h"
#include "messenger_app/contact_book/contact_names.h"
#include "messenger_app/contact_book/mailbox_owners.h"
#include "messenger_app/contact_book/own_profile.h"
#include "messenger_app/core/families.h"
#include "messenger_app/invites/contact_invite.h"
#include "messenger_app/invites/invite_swarm.h"
#include "messenger_app/invites/short_card.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/messaging/primary_device.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::face {

// The face's words are the core's own.
static_assert(kInviteCannotOpen == invite_code::kCannotOpen);
// The build stops if the two sets of words drift apart, so a text compared with the core's
// constant below also matches the face's constant of the same meaning.
static_assert(kInviteGone == invite_code::kInviteGone);
static_assert(kInviteMalformedCode == invite_code::kMalformedCode);
// contact_card_sender_token returns the card's token and publish_sealed_card_swarm passes the
// face's token down, both without conversion, which relies on the two names being one type.
static_assert(std::is_same_v<SenderToken, card::SenderToken>);
namespace {

namespace store = messenger_store;
using messenger_store::EncryptedDb;

// A failure of the store or of the core's messaging step, in its own words.
base::Failure<Error> store_failure(const store::StoreError& error) {
  return base::fail(Error{ContactsError::Store, store::display(error)});
}
// Only the Store kind keeps its own category; every other messaging error becomes Refused, so a
// caller can tell a failing database from a step that was turned down. The debug text goes along
// as the detail in both cases.
base::Failure<Error> messaging_failure(const messaging::MessagingError& error) {
  const bool store = error.kind == messaging::MessagingError::Kind::Store;
  return base::fail(
      Error{store ? ContactsError::Store : ContactsError::Refused, messaging::debug(error)});
}
// Lets a success through as it is. messaging_failure returns the Failure wrapper, while
// with_face_error wants the plain error, hence the .error taken out of it.
template <class T>
base::Result<T, Error> from_messaging(messaging::Result<T> result) {
  return with_face_error(std::move(result), [](const messaging::MessagingError& error) {
    return messaging_failure(error).error;
  });
}
// A failure in the core's words, of the kind that says which step failed.
base::Failure<Error> contacts_failure(ContactsError kind, std::string words) {
  return base::fail(Error{kind, std::move(words)});
}
// There is no default case, so a compiler that warns about unhandled enumerators points here when
// an outcome is added. NoKey shares the final return, which also gives a value outside the
// enumeration a defined answer.
PinOutcome contacts_pin(invite::PinOutcome outcome) {
  switch (outcome) {
    case invite::PinOutcome::Pinned:
      return PinOutcome::Pinned;
    case invite::PinOutcome::Known:
      return PinOutcome::Known;
    case invite::PinOutcome::Conflict:
      return PinOutcome::Conflict;
    case invite::PinOutcome::NoKey:
      break;
  }
  return PinOutcome::NoKey;
}
// A typed code's refusals that the page words itself; the rest in the words they came with.
Error contacts_invite_unresolved(std::string words) {
  // Whole strings are compared: words equal to kInviteGone give InviteGone with an empty detail,
  // while the same words with anything appended fall through to InviteUnresolved and are kept as
  // the detail.
  if (words == invite_code::kMalformedCode) return {ContactsError::InviteMalformedCode, ""};
  if (words == invite_code::kInviteGone) return {ContactsError::InviteGone, ""};
  if (words == invite_code::kCannotOpen) return {ContactsError::InviteCannotOpen, ""};
  return {ContactsError::InviteUnresolved, std::move(words)};
}
// Both contact_names and contact_name_book convert through here, so a name read singly and one
// read in bulk carry the same four fields.
ContactNames face_names(contact_book::ContactNames names) {
  return {.alias = std::move(names.alias),
          .display_name = std::move(names.display_name),
          .key_label = std::move(names.key_label),
          .address = std::move(names.address)};
}

// The store's counterpart of from_messaging: a value passes through, and an error becomes
// ContactsError::Store with the store's display text.
template <class T>
base::Result<T, Error> from_store(store::Result<T> result) {
  return with_face_error(std::move(result),
                         [](const store::StoreError& error) { return store_failure(error).error; });
}

// The oldest contact whose pin, or whose account's key, is the key inside `identity` (a request
// card's header changes with every code, the key inside it does not); a store failure counts
// as no contacts.
std::optional<std::string> contact_naming_identity(Contacts& contacts, Profile& profile,
                                                   base::ByteView identity) {
  // A link may lack either of its keys. Stopping here keeps an empty key from being matched
  // against contacts and spares reading the whole list for it.
  if (identity.empty()) return std::nullopt;
  auto rows = store::list_crypto_contacts(db_of(profile));
  if (!rows) return std::nullopt;
  // The first matching row in the store's order wins, so when two contacts answer to one key the
  // later row is not looked at. Each row passed over costs one names_identity lookup.
  for (const auto& row : *rows)
    if (contacts.names_identity(profile, row.contact_id, identity)) return row.contact_id;
  return std::nullopt;
}

// The contact that already stands for the link's account: by either key, else by either
// mailbox, a chat opened by the account's mailbox alone included.
std::optional<std::string> contact_of_link(Contacts& contacts, Profile& profile,
                                           const ContactLink& link, std::string_view mailbox) {
  // Keys go before mailboxes, so a person whose mailbox has changed is still found. With contact A
  // holding key K and contact B reached at mailbox M, a link carrying K and M gives A, not B.
  for (base::ByteView key : {base::ByteView(link.identity), base::ByteView(link.account.identity)})
    if (auto contact = contact_naming_identity(contacts, profile, key)) return contact;
  // The mailbox comes as a separate argument and is looked up instead of link.mailbox, so the
  // caller decides which one counts. The true asks for the wider of the two lookups in
  // contact_for_mailbox.
  if (auto contact = contacts.contact_for_mailbox(profile, mailbox, true)) return contact;
  const std::string& account = link.account.mailbox;
  // Without an account mailbox there is nothing left to try, and an empty string must not reach
  // the two lookups below as if it were an address.
  if (account.empty()) return std::nullopt;
  if (auto contact = contacts.contact_for_mailbox(profile, account, true)) return contact;
  // The last resort gives the account's mailbox itself as the contact id, because a chat may be
  // filed under it although no contact was found by it. A store failure counts as no such chat,
  // and file_invited_contact then uses the link's mailbox as the id.
  if (store::chat_or_contact_exists(db_of(profile), account).value_or(false)) return account;
  return std::nullopt;
}

// Pins the key of the mailbox the contact's messages go to: the account's own when they go to
// the account's mailbox, else the link's. The account's key behind another compartment's is kept
// beside the pin, and the account's mailbox as the one the latest card gave, by which the person
// is found and named as the account whichever card comes next.
base::Result<PinOutcome, Error> pin_link_of(Contacts& contacts, Profile& profile,
                                            std::string_view contact_id, const ContactLink& link,
                                            std::string_view mailbox) {
  const InviteAccount& account = link.account;
  // The contact is known when it answers to either key the link carries. The empty checks keep an
  // absent key from counting as a match.
  const bool known =
      (!link.identity.empty() && contacts.names_identity(profile, contact_id, link.identity)) ||
      (!account.identity.empty() && contacts.names_identity(profile, contact_id, account.identity));
  // A contact recognised by either key is not pinned again, but the account details further down
  // are still refreshed from this link.
  PinOutcome outcome = PinOutcome::Known;
  if (!known) {
    // An existing chat or contact is asked where its replies go; a new one will use the mailbox at
    // hand. Say the link's mailbox is C and the account's is A: a new contact compares C with A
    // and gets the link's key, while an existing one whose replies go to A gets the account's key.
    const bool account_mailbox =
        !account.mailbox.empty() &&
        (store::chat_or_contact_exists(db_of(profile), contact_id).value_or(false)
             ? contacts.reply_mailbox(profile, contact_id)
             : std::string(mailbox)) == account.mailbox;
    // When messages go to the account's mailbox but the link brought no account key, the link's
    // own key is pinned after all.
    const base::Bytes& key =
        account_mailbox && !account.identity.empty() ? account.identity : link.identity;
    // A store failure returns from here, before any of the link's account details are written.
    outcome = TRY(contacts.pin_invited_identity(profile, contact_id, key));
  }
  // On a conflict nothing of the link is kept. Its account key and mailbox would otherwise be
  // stored beside a pin they disagree with, and later links would be matched to this contact by
  // them. Pinned, Known and NoKey all go on.
  if (outcome == PinOutcome::Conflict) return outcome;
  contacts.remember_link_account(profile, contact_id, account);
  // The link's account key is as sure as its pinned identity.
  if (!link.account_key.empty())
    (void)registration::learn_contact_account_key(db_of(profile), contact_id, link.account_key);
  return outcome;
}

// Holds no data of its own: every call works on the Profile or Worker it is given, so one instance
// serves all of them. The methods convert between the face's records and the core's, and the
// helpers above turn failures into the face's errors.
class CoreContacts final : public Contacts {
 public:
  base::Result<base::Bytes, Error> ensure_device_identity(Profile& profile) override {
    return from_messaging(messaging::ensure_device_identity(db_of(profile)));
  }
  base::Result<base::Bytes, Error> ensure_request_identity_header(Profile& profile) override {
    return from_messaging(messaging::ensure_request_identity_header(db_of(profile)));
  }

  std::string own_mailbox(Profile& profile) override {
    return messenger_store::get_text(db_of(profile), messenger_store::kOwnMailboxKey);
  }
  // The signature carries a bare ContactsError, so the store's own words are dropped and the
  // caller learns only that the write failed.
  base::Result<void, ContactsError> remember_own_mailbox(Profile& profile,
                                                         std::string_view mailbox) override {
    // Written as raw bytes under the key that own_mailbox reads as text; the two must go on using
    // the same key.
    if (!messenger_store::put_blob(db_of(profile), messenger_store::kOwnMailboxKey,
                                   base::as_bytes(mailbox)))
      return base::fail(ContactsError::Store);
    return base::ok();
  }

  OwnProfile own_profile(Profile& profile) override {
    auto card = contact_book::read_own_profile(db_of(profile));
    return {.name = std::move(card.name),
            .avatar = std::move(card.avatar),
            .avatar_img = std::move(card.avatar_img),
            .visibility = std::move(card.visibility)};
  }
  // Only the name and the two avatar fields are handed down. A visibility set in the card, which
  // own_profile does fill in, is not passed on.
  base::Result<void, Error> set_own_profile(Profile& profile, const OwnProfile& card) override {
    return from_store(contact_book::write_own_profile(
        db_of(profile), {.name = card.name, .avatar = card.avatar, .avatar_img = card.avatar_img}));
  }

  base::Result<std::vector<ContactRow>, Error> contact_rows(Profile& profile) override {
    auto rows = TRY(from_store(store::list_crypto_contacts(db_of(profile))));
    // The rows keep the store's order, and their strings are moved out because the listing is not
    // used afterwards.
    std::vector<ContactRow> contacts;
    contacts.reserve(rows.size());
    for (auto& row : rows)
      contacts.push_back(
          {.contact_id = std::move(row.contact_id), .trust_state = std::move(row.trust_state)});
    return contacts;
  }
  // An empty optional is a success that found no trust state, which is different from a failed
  // read. mark_verified and safety_number rely on that difference.
  base::Result<std::optional<std::string>, Error> contact_trust(
      Profile& profile, std::string_view contact_id) override {
    return from_store(store::get_crypto_contact_trust(db_of(profile), contact_id));
  }
  base::Result<void, Error> set_contact_alias(Profile& profile, std::string_view contact_id,
                                              std::string_view alias) override {
    return from_store(contact_book::set_contact_alias(db_of(profile), contact_id, alias));
  }
  ContactCard contact_card(Profile& profile, std::string_view contact_id) override {
    auto card = contact_book::read_contact_card(db_of(profile), contact_id);
    return {.name = std::move(card.name), .img = std::move(card.img)};
  }
  void set_contact_card(Profile& profile, std::string_view contact_id,
                        const ContactCard& card) override {
    // A card that is not kept is sent again with the contact's next one.
    (void)contact_book::write_contact_card(db_of(profile), contact_id,
                                           {.name = card.name, .img = card.img});
  }

  ContactNames contact_names(Profile& profile, std::string_view contact_id) override {
    EncryptedDb& db = db_of(profile);
    return face_names(contact_book::contact_names(db, contact_id));
  }
  // Reads the book once and converts every name from it, with the reply mailboxes taken from the
  // same read, so a long list does not need a contact_names call for each row.
  ContactNameBook contact_name_book(Profile& profile) override {
    EncryptedDb& db = db_of(profile);
    const auto book = contact_book::ContactNameBook::read(db);
    ContactNameBook names{.reply_mailboxes = book.reply_mailboxes()};
    for (auto& [contact_id, named] : book.every_name())
      names.by_contact.emplace(contact_id, face_names(std::move(named)));
    return names;
  }
  std::string own_key_label(Profile& profile) override {
    EncryptedDb& db = db_of(profile);
    return contact_book::own_key_label(db);
  }
  // The test of whether a key belongs to a contact. Both finding the contact of a link and
  // deciding whether to pin its key go through it, so a change here alters which links are filed
  // under an existing contact.
  bool names_identity(Profile& profile, std::string_view contact_id,
                      base::ByteView identity) override {
    EncryptedDb& db = db_of(profile);
    return contact_book::names_identity(db, contact_id, identity);
  }

  // The result is a snapshot meant to be handed to group_mailbox, so many contacts can be resolved
  // against one read. Contacts changed after the read are not reflected in it.
  MailboxOwners mailbox_owners(Profile& profile, bool with_requests) override {
    EncryptedDb& db = db_of(profile);
    auto owners = contact_book::MailboxOwners::read(db, with_requests);
    return {.reached = std::move(owners.reached), .carded = std::move(owners.carded)};
  }
  // The flag picks between two lookups of the contact book: the canonical one when requests count,
  // the known one when they do not. contact_of_link passes true for both mailboxes it tries, so
  // that an invited person is not filed a second time.
  std::optional<std::string> contact_for_mailbox(Profile& profile, std::string_view mailbox,
                                                 bool with_requests) override {
    EncryptedDb& db = db_of(profile);
    return with_requests ? contact_book::canonical_contact_for_mailbox(db, mailbox)
                         : contact_book::known_contact_for_mailbox(db, mailbox);
  }
  std::string reply_mailbox(Profile& profile, std::string_view contact_id) override {
    EncryptedDb& db = db_of(profile);
    return contact_book::reply_mailbox(db, contact_id);
  }
  // Gives just the value stored under the contact's mailbox key, whereas reply_mailbox leaves the
  // choice to the contact book. No value and bytes that are not valid UTF-8 both come back as an
  // empty string, so empty means no usable mailbox, not that nothing is stored.
  std::string stored_mailbox(Profile& profile, std::string_view contact_id) override {
    auto value = store::get_blob(db_of(profile), store::contact_mailbox_key(contact_id));
    if (!value) return {};
    std::string text(base::as_text(*value));
    return base::valid_utf8(text) ? text : std::string();
  }
  // The owners are lent to the core through the lambda for the length of the call, so no fresh
  // lookup of owners is made here. They should come from mailbox_owners of the same profile.
  std::string group_mailbox(Profile& profile, std::string_view contact_id,
                            const MailboxOwners& owners) override {
    EncryptedDb& db = db_of(profile);
    return contact_book::group_mailbox(
        db, contact_id, [&](std::string_view mailbox) { return owners.owner(mailbox); });
  }

  // Has three results: an error when a read fails, an empty optional when there is no session with
  // the contact's primary device, and otherwise the number with its verified mark.
  base::Result<std::optional<SafetyNumber>, Error> safety_number(
      Profile& profile, std::string_view contact_id) override {
    EncryptedDb& db = db_of(profile);
    auto session = TRY(from_store(store::get_crypto_session(db, contact_id, messaging::kPrimaryDevice)));
    if (!session) return std::optional<SafetyNumber>();
    SafetyNumber number{.number = std::move(session->safety_number_hash)};
    const auto trust = TRY(contact_trust(profile, contact_id));
    if (trust == store::kTrustVerified) {
      number.verified = true;
    } else if (trust == store::kTrustBlocked) {
      // While a contact is blocked its current state says only that, so the mark comes from the
      // state before the block: blocked after verified still shows verified, blocked after
      // unverified does not.
      const auto before = TRY(trust_before_block(profile, contact_id));
      number.verified = before == store::kTrustVerified;
    }
    return std::optional(std::move(number));
  }
  // Checks the trust state and the session, then writes the new state to the contact and to its
  // threads, all in one transaction. Every refusal or failure returns before the commit.
  base::Result<void, Error> mark_verified(Profile& profile, std::string_view contact_id) override {
    EncryptedDb& db = db_of(profile);
    // The transaction is opened before the first read, so the state being checked and the state
    // being written belong together and no other writer can change the trust in between.
    auto tx = TRY(from_store(db.immediate_tx()));
    const auto trust = TRY(contact_trust(profile, contact_id));
    // An empty optional is unequal to both constants, so a contact without a trust state is
    // refused like a blocked one. Verified is let through, so marking twice is not an error.
    if (trust != store::kTrustUnverified && trust != store::kTrustVerified)
      return base::fail(Error{ContactsError::NotVerifiable, ""});
    // Verifying needs a number to compare, so no session or an empty hash is refused.
    auto session = TRY(from_store(store::get_crypto_session(db, contact_id, messaging::kPrimaryDevice)));
    if (!session || session->safety_number_hash.empty())
      return base::fail(Error{ContactsError::NotVerifiable, ""});
    TRY(from_store(store::set_crypto_contact_trust(db, contact_id, store::kTrustVerified, true)));
    // Threads carry a copy of the contact's trust. Both are changed before the one commit, so a
    // failed mirror does not leave the contact verified and its threads not.
    if (auto mirrored =
            messaging::mirror_contact_trust_to_threads(db, contact_id, store::kTrustVerified);
        !mirrored)
      return messaging_failure(mirrored.error());
    return from_store(tx.commit());
  }

  base::Result<std::optional<std::string>, Error> pinned_curve(
      Profile& profile, std::string_view contact_id) override {
    return from_messaging(messaging::pinned_curve(db_of(profile), contact_id));
  }

  base::Result<void, Error> set_contact_blocked(Profile& profile, std::string_view contact_id,
                                                bool blocked) override {
    return from_messaging(messaging::set_contact_blocked(db_of(profile), contact_id, blocked));
  }
  // safety_number reads this for a blocked contact. An empty optional is unequal to verified
  // there, so a block with no earlier state on record shows as not verified.
  base::Result<std::optional<std::string>, Error> trust_before_block(
      Profile& profile, std::string_view contact_id) override {
    return from_messaging(messaging::trust_before_block(db_of(profile), contact_id));
  }

  std::string contact_link(Profile& profile, std::string_view mailbox, std::string_view name,
                           base::ByteView identity, std::string_view relay,
                           const InviteAccount& account) override {
    // Only the two account fields the link needs are copied, and they are passed along in both
    // forms of the link below.
    const invite::InviteAccount behind{.mailbox = account.mailbox, .identity = account.identity};
    // The account key goes along, so that the receiver knows the account's other devices from
    // their first message on, as a card in a message would tell it.
    const auto list = registration::local_device_list(db_of(profile));
    // A device list that cannot be read does not stop the link: it goes out with an empty account
    // key, which pin_link_of skips on the receiving side.
    const base::Bytes account_key = list ? list->account_pubkey : base::Bytes();
    // With an anchor for this mailbox the link carries the anchor, and the relay argument is not
    // used; without one the relay goes into the link.
    if (auto anchor = invite::anchor_for_mailbox(db_of(profile), mailbox))
      return invite::build_contact_invite_v3(mailbox, name, identity, *anchor, behind, account_key);
    return invite::build_contact_invite(mailbox, name, identity, relay, behind, account_key);
  }
  // Text that does not parse as a contact link gives nullopt, without a reason.
  std::optional<ContactLink> read_contact_link(std::string_view text) override {
    auto parsed = invite::parse_contact_invite(text);
    if (!parsed) return std::nullopt;
    ContactLink link{.mailbox = std::move(parsed->mailbox),
                     .name = std::move(parsed->name),
                     .identity = std::move(parsed->identity),
                     .relay = std::move(parsed->relay),
                     .account = {.mailbox = std::move(parsed->account.mailbox),
                                 .identity = std::move(parsed->account.identity)},
                     .account_key = std::move(parsed->account_key)};
    // The network is set only from an anchor, so its absence tells other_network that the link
    // named none.
    if (parsed->anchor) link.network = std::move(parsed->anchor->net);
    return link;
  }
  std::optional<OtherNetwork> other_network(Profile& profile, const ContactLink& link) override {
    // A view into the link's own string, or empty when the link names no network; the link must
    // outlive its use in the check.
    std::optional<std::string_view> theirs;
    if (link.network) theirs = *link.network;
    const auto ours = invite::our_chain_id(db_of(profile));
    const auto check = invite::check_anchor(theirs, ours);
    const auto* mismatch = std::get_if<invite::AnchorCheck::Mismatch>(&check.value);
    // Only a mismatch is reported. Every other result of the check gives nullopt, which therefore
    // means that no difference was established, not that the networks are known to be equal.
    if (!mismatch) return std::nullopt;
    return OtherNetwork{.theirs = mismatch->theirs, .ours = mismatch->ours};
  }
  // A conflicting key is a successful result with the value Conflict; only a failed operation is
  // an error. Callers must look at the outcome, as pin_link_of does, before they treat the link as
  // accepted.
  base::Result<PinOutcome, Error> pin_invited_identity(Profile& profile,
                                                       std::string_view contact_id,
                                                       base::ByteView identity) override {
    auto pinned = invite::pin_invited_identity(db_of(profile), contact_id, identity);
    if (!pinned) return contacts_failure(ContactsError::Store, std::move(pinned).error());
    return contacts_pin(*pinned);
  }
  bool remember_reply_mailbox(Profile& profile, std::string_view contact_id,
                              std::string_view mailbox) override {
    return invite::remember_reply_mailbox(db_of(profile), contact_id, mailbox);
  }

  // Finds the contact that already stands for the person, then pins the link's key on it. A
  // conflict comes back as a success, with the id of the contact it concerns and Conflict as its
  // pin.
  base::Result<FiledContact, Error> file_invited_contact(Profile& profile, const ContactLink& link,
                                                         std::string_view mailbox) override {
    // When nobody matches, the mailbox itself becomes the new contact's id: an unknown link given
    // with mailbox M is filed under M.
    std::string contact_id =
        contact_of_link(*this, profile, link, mailbox).value_or(std::string(mailbox));
    const PinOutcome pin = TRY(pin_link_of(*this, profile, contact_id, link, mailbox));
    return FiledContact{.contact_id = std::move(contact_id), .pin = pin};
  }
  // The key is written only if the contact does not answer to it yet, so a pinned key is not
  // stored a second time. The mailbox is overwritten by each card that has one, so the latest
  // wins. Empty fields leave earlier values as they were.
  void remember_link_account(Profile& profile, std::string_view contact_id,
                             const InviteAccount& account) override {
    EncryptedDb& db = db_of(profile);
    // A key or mailbox not kept now is kept from the person's next card.
    if (!account.identity.empty() &&
        !contact_book::names_identity(db, contact_id, account.identity))
      (void)store::put_blob(db,
                            store::contact_key(store::kContactAccountIdentityPrefix, contact_id),
                            account.identity);
    if (!account.mailbox.empty())
      (void)store::put_blob(db, store::contact_key(store::kCardMailboxPrefix, contact_id),
                            base::as_bytes(account.mailbox));
  }

  // Sealing and publishing are separate steps: the three parts returned here belong together and
  // go to publish_sealed_card_swarm as one.
  SealedCard seal_short_card(base::ByteView text) override {
    auto sealed = card::seal_card(text);
    return {.blob_id = std::move(sealed.blob_id),
            .blob = std::move(sealed.blob),
            .link = std::move(sealed.link)};
  }
  // Works from the link's text alone; a link that does not parse gives nullopt.
  std::optional<std::string> short_card_blob_id(std::string_view link) override {
    auto parsed = card::parse_card_link(link);
    if (!parsed) return std::nullopt;
    return std::move(parsed->blob_id);
  }
  std::optional<SenderToken> contact_card_sender_token(Profile& profile) override {
    EncryptedDb& db = db_of(profile);
    return card::contact_card_sender_token(db);
  }
  base::Result<std::string, Error> publish_sealed_card_swarm(std::span<const std::string> bases,
                                                             const SealedCard& sealed,
                                                             const TransportConfig& transport,
                                                             const SenderToken& token) override {
    // The parts are copied, so the caller's sealed card stays whole and can be published again
    // after a failure. The link to hand out is the one returned by the publish step.
    const card::SealedCard card{
        .blob_id = sealed.blob_id, .blob = sealed.blob, .link = sealed.link};
    auto link = card::publish_sealed_card_swarm(bases, card, core_transport(transport), token);
    if (!link) return contacts_failure(ContactsError::CardUnpublished, std::move(link).error());
    return std::move(link).value();
  }
  base::Result<base::Bytes, Error> resolve_card_link_swarm(
      std::span<const std::string> bases, std::string_view link,
      const TransportConfig& transport) override {
    auto text = card::resolve_card_link_swarm(bases, link, core_transport(transport));
    if (!text) return contacts_failure(ContactsError::CardUnresolved, std::move(text).error());
    return std::move(text).value();
  }

  MintedInvite mint_invite(base::ByteView payload) override {
    auto minted = invite_code::mint_invite(payload);
    return {.code = std::move(minted.code),
            .storage_id = std::move(minted.storage_id),
            .blob = std::move(minted.blob)};
  }
  std::optional<std::string> invite_storage_id(std::string_view typed_code) override {
    // What was typed is normalised before anything is derived, so two spellings with the same
    // normal form lead to the same storage id. Text that is not a code gives nullopt.
    auto symbols = invite_code::normalize_code(typed_code);
    if (!symbols) return std::nullopt;
    return invite_code::derive_invite_material(*symbols).storage_id;
  }
  base::Result<InviteStored, Error> publish_invite_swarm(
      const MintedInvite& minted, std::span<const std::string> bases,
      const TransportConfig& transport) override {
    const invite_code::MintedInvite invite{
        .code = minted.code, .storage_id = minted.storage_id, .blob = minted.blob};
    // The lifetime and number of uses asked for are the core's constants, but the result reports
    // what the publish step returned, so callers should show those values and not the constants.
    auto stored =
        invite_code::publish_invite_swarm(invite, bases, core_transport(transport),
                                          invite_code::kInviteTtlSecs, invite_code::kInviteUses);
    if (!stored)
      return contacts_failure(ContactsError::InviteUnpublished, std::move(stored).error());
    return InviteStored{.ttl_secs = stored->ttl_secs,
                        .uses_left = stored->uses_left,
                        .expires_at = stored->expires_at};
  }
  base::Result<base::Bytes, Error> resolve_invite_swarm(std::string_view typed_code,
                                                        std::span<const std::string> bases,
                                                        const TransportConfig& transport) override {
    auto payload = invite_code::resolve_invite_swarm(typed_code, bases, core_transport(transport));
    // Unlike publishing, where every failure has one kind, the words are sorted here into the
    // refusals the page words itself and the rest.
    if (!payload) return base::fail(contacts_invite_unresolved(std::move(payload).error()));
    return std::move(payload).value();
  }

  // This and the two methods below hand a trust decision to the worker and return a wait for it,
  // so its outcome is read from the TrustWait and not from this call.
  std::unique_ptr<TrustWait> accept_contact(Worker& worker, std::string contact_id) override {
    return trust_wait(core_worker(worker).accept_contact(std::move(contact_id)));
  }
  std::unique_ptr<TrustWait> decline_contact(Worker& worker, std::string contact_id) override {
    return trust_wait(core_worker(worker).decline_contact(std::move(contact_id)));
  }
  std::unique_ptr<TrustWait> accept_changed_key(Worker& worker, std::string contact_id) override {
    return trust_wait(core_worker(worker).accept_changed_key(std::move(contact_id)));
  }
};

}  // namespace

// The object is built on the first call, once even if several threads arrive together, and lives
// until the program ends, so callers may keep the reference.
Contacts& core_contacts() {
  static CoreContacts family;
  return family;
}

}  // namespace messenger_app::face
