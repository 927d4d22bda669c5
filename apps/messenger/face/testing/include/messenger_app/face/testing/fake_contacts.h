// A stand-in for contacts (this profile's own identity, the keys a contact is named by,
// blocking, contact links, short cards and invite codes): each operation records its name in
// `calls` and answers what the test set. An operation named in `refusals` refuses with a face
// Error of the Store kind and the words given there (a relay operation with its own kind; one
// of the core's messaging steps refused without words in the words of the store's error). Links,
// cards and codes are written, read, sealed and minted by the core's own rules, a link for the
// profile's relay list as the core writes it. The relays of cards and codes are the maps below:
// an upload keeps what it stored, a fetch answers what is kept under the link or the code. The
// answers posted to a worker record their name alone; a changed key's reply channel is closed
// unanswered. Used by one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "messenger_app/face/contacts.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/invites/invite_swarm.h"
#include "messenger_app/messaging/messaging_error.h"

namespace messenger_app::face::testing {

class FakeContacts : public Contacts {
 public:
  std::vector<std::string> calls;
  // The operations that refuse, by name, with the words they refuse with.
  std::map<std::string, std::string> refusals;
  base::Bytes device_identity = base::to_bytes("own-identity");
  base::Bytes request_header = base::to_bytes("request-header");
  std::string own_mailbox_text;
  OwnProfile profile{.visibility = "nobody"};
  // The contacts as listed, and by contact their trust, alias, card and safety number; the
  // contacts marked verified.
  std::vector<ContactRow> rows;
  std::map<std::string, std::string, std::less<>> trust;
  std::map<std::string, std::string, std::less<>> aliases;
  std::map<std::string, ContactCard, std::less<>> contact_cards;
  std::map<std::string, SafetyNumber, std::less<>> safety_numbers;
  std::set<std::string, std::less<>> verified;
  // How contacts are named and whose mailboxes are whose; the own key's short form.
  ContactNameBook names;
  MailboxOwners owners;
  std::string own_label;
  // Pinned key texts and the trust a block remembered, by contact.
  std::map<std::string, std::string, std::less<>> pins;
  std::map<std::string, std::string, std::less<>> trust_before;
  std::map<std::string, bool, std::less<>> blocked;
  PinOutcome pin_outcome = PinOutcome::Pinned;
  std::map<std::string, std::string, std::less<>> reply_mailboxes;
  std::map<std::string, InviteAccount, std::less<>> link_accounts;
  std::optional<SenderToken> sender_token = SenderToken{};
  // The cards' texts by link and the invites' payloads by code, as the relays hold them.
  std::map<std::string, base::Bytes, std::less<>> cards;
  std::map<std::string, base::Bytes, std::less<>> invites;

  base::Result<base::Bytes, Error> ensure_device_identity(Profile&) override {
    TRY(messaging_step("ensure_device_identity"));
    return device_identity;
  }
  base::Result<base::Bytes, Error> ensure_request_identity_header(Profile&) override {
    TRY(messaging_step("ensure_request_identity_header"));
    return request_header;
  }
  std::string own_mailbox(Profile&) override {
    calls.push_back("own_mailbox");
    return own_mailbox_text;
  }
  base::Result<void, ContactsError> remember_own_mailbox(Profile&,
                                                         std::string_view mailbox) override {
    if (!step("remember_own_mailbox")) return base::fail(ContactsError::Store);
    own_mailbox_text = mailbox;
    return base::ok();
  }
  OwnProfile own_profile(Profile&) override {
    calls.push_back("own_profile");
    return profile;
  }
  base::Result<void, Error> set_own_profile(Profile&, const OwnProfile& card) override {
    TRY(error_step("set_own_profile"));
    profile = card;
    profile.visibility = "nobody";
    return base::ok();
  }
  base::Result<std::vector<ContactRow>, Error> contact_rows(Profile&) override {
    TRY(error_step("contact_rows"));
    return rows;
  }
  base::Result<std::optional<std::string>, Error> contact_trust(
      Profile&, std::string_view contact_id) override {
    TRY(error_step("contact_trust"));
    return found(trust, contact_id);
  }
  base::Result<void, Error> set_contact_alias(Profile&, std::string_view contact_id,
                                              std::string_view alias) override {
    TRY(error_step("set_contact_alias"));
    aliases[std::string(contact_id)] = alias;
    return base::ok();
  }
  ContactCard contact_card(Profile&, std::string_view contact_id) override {
    calls.push_back("contact_card");
    auto card = contact_cards.find(contact_id);
    return card == contact_cards.end() ? ContactCard{} : card->second;
  }
  void set_contact_card(Profile&, std::string_view contact_id, const ContactCard& card) override {
    calls.push_back("set_contact_card");
    contact_cards[std::string(contact_id)] = card;
  }
  ContactNames contact_names(Profile&, std::string_view contact_id) override {
    calls.push_back("contact_names");
    return names.names(contact_id);
  }
  ContactNameBook contact_name_book(Profile&) override {
    calls.push_back("contact_name_book");
    return names;
  }
  std::string own_key_label(Profile&) override {
    calls.push_back("own_key_label");
    return own_label;
  }
  bool names_identity(Profile&, std::string_view contact_id, base::ByteView identity) override {
    calls.push_back("names_identity");
    auto pin = pins.find(contact_id);
    return pin != pins.end() && base::as_text(identity) == pin->second;
  }
  MailboxOwners mailbox_owners(Profile&, bool) override {
    calls.push_back("mailbox_owners");
    return owners;
  }
  std::optional<std::string> contact_for_mailbox(Profile&, std::string_view mailbox,
                                                 bool) override {
    calls.push_back("contact_for_mailbox");
    return owners.owner(mailbox);
  }
  std::string reply_mailbox(Profile&, std::string_view contact_id) override {
    calls.push_back("reply_mailbox");
    return names.names(contact_id).address;
  }
  std::string stored_mailbox(Profile&, std::string_view contact_id) override {
    calls.push_back("stored_mailbox");
    auto found = reply_mailboxes.find(contact_id);
    return found != reply_mailboxes.end() ? found->second : std::string();
  }
  std::string group_mailbox(Profile&, std::string_view contact_id, const MailboxOwners&) override {
    calls.push_back("group_mailbox");
    return names.names(contact_id).address;
  }
  base::Result<std::optional<SafetyNumber>, Error> safety_number(
      Profile&, std::string_view contact_id) override {
    TRY(error_step("safety_number"));
    auto number = safety_numbers.find(contact_id);
    if (number == safety_numbers.end()) return std::optional<SafetyNumber>();
    return std::optional(number->second);
  }
  base::Result<void, Error> mark_verified(Profile&, std::string_view contact_id) override {
    TRY(error_step("mark_verified"));
    verified.emplace(contact_id);
    return base::ok();
  }
  base::Result<std::optional<std::string>, Error> pinned_curve(
      Profile&, std::string_view contact_id) override {
    TRY(messaging_step("pinned_curve"));
    return found(pins, contact_id);
  }
  base::Result<void, Error> set_contact_blocked(Profile&, std::string_view contact_id,
                                                bool block) override {
    TRY(messaging_step("set_contact_blocked"));
    blocked[std::string(contact_id)] = block;
    return base::ok();
  }
  base::Result<std::optional<std::string>, Error> trust_before_block(
      Profile&, std::string_view contact_id) override {
    TRY(messaging_step("trust_before_block"));
    return found(trust_before, contact_id);
  }
  std::string contact_link(Profile& profile, std::string_view mailbox, std::string_view name,
                           base::ByteView identity, std::string_view relay,
                           const InviteAccount& account) override {
    calls.push_back("contact_link");
    return core().contact_link(profile, mailbox, name, identity, relay, account);
  }
  std::optional<ContactLink> read_contact_link(std::string_view text) override {
    return core().read_contact_link(text);
  }
  std::optional<OtherNetwork> other_network(Profile& profile, const ContactLink& link) override {
    calls.push_back("other_network");
    return core().other_network(profile, link);
  }
  base::Result<PinOutcome, Error> pin_invited_identity(Profile&, std::string_view,
                                                       base::ByteView) override {
    TRY(error_step("pin_invited_identity"));
    return pin_outcome;
  }
  bool remember_reply_mailbox(Profile&, std::string_view contact_id,
                              std::string_view mailbox) override {
    calls.push_back("remember_reply_mailbox");
    return reply_mailboxes.emplace(std::string(contact_id), std::string(mailbox)).second;
  }
  // Filed under the contact that stands for the mailbox, else under the mailbox, with the pin
  // the test set.
  base::Result<FiledContact, Error> file_invited_contact(Profile&, const ContactLink& link,
                                                         std::string_view mailbox) override {
    TRY(error_step("file_invited_contact"));
    const std::string contact_id = owners.owner(mailbox).value_or(std::string(mailbox));
    if (pin_outcome != PinOutcome::Conflict) link_accounts[contact_id] = link.account;
    return FiledContact{.contact_id = contact_id, .pin = pin_outcome};
  }
  void remember_link_account(Profile&, std::string_view contact_id,
                             const InviteAccount& account) override {
    calls.push_back("remember_link_account");
    link_accounts[std::string(contact_id)] = account;
  }
  SealedCard seal_short_card(base::ByteView text) override {
    calls.push_back("seal_short_card");
    return core().seal_short_card(text);
  }
  std::optional<std::string> short_card_blob_id(std::string_view link) override {
    return core().short_card_blob_id(link);
  }
  std::optional<SenderToken> contact_card_sender_token(Profile&) override {
    calls.push_back("contact_card_sender_token");
    return sender_token;
  }
  base::Result<std::string, Error> publish_sealed_card_swarm(std::span<const std::string>,
                                                             const SealedCard& card,
                                                             const TransportConfig&,
                                                             const SenderToken&) override {
    TRY(relay_step("publish_sealed_card_swarm", ContactsError::CardUnpublished));
    cards[card.link] = card.blob;
    return card.link;
  }
  base::Result<base::Bytes, Error> resolve_card_link_swarm(std::span<const std::string>,
                                                           std::string_view link,
                                                           const TransportConfig&) override {
    TRY(relay_step("resolve_card_link_swarm", ContactsError::CardUnresolved));
    auto card = cards.find(link);
    if (card == cards.end()) return base::fail(Error{ContactsError::CardUnresolved, "NotFound"});
    return card->second;
  }
  MintedInvite mint_invite(base::ByteView payload) override {
    calls.push_back("mint_invite");
    return core().mint_invite(payload);
  }
  std::optional<std::string> invite_storage_id(std::string_view typed_code) override {
    return core().invite_storage_id(typed_code);
  }
  base::Result<InviteStored, Error> publish_invite_swarm(const MintedInvite& invite,
                                                         std::span<const std::string>,
                                                         const TransportConfig&) override {
    TRY(relay_step("publish_invite_swarm", ContactsError::InviteUnpublished));
    invites[invite.code] = invite.blob;
    return InviteStored{.ttl_secs = int64_t(invite_code::kInviteTtlSecs),
                        .uses_left = int64_t(invite_code::kInviteUses)};
  }
  base::Result<base::Bytes, Error> resolve_invite_swarm(std::string_view typed_code,
                                                        std::span<const std::string>,
                                                        const TransportConfig&) override {
    TRY(relay_step("resolve_invite_swarm", ContactsError::InviteUnresolved));
    auto invite = invites.find(typed_code);
    if (invite == invites.end()) return base::fail(Error{ContactsError::InviteGone, ""});
    return invite->second;
  }

  // A request's acceptance and decline are taken at once; a changed key has no worker behind it,
  // so its reply is gone at once, as a stopped worker's is.
  std::unique_ptr<TrustWait> accept_contact(Worker&, std::string) override {
    calls.push_back("accept_contact");
    return std::make_unique<Replied>(TrustReply());
  }
  std::unique_ptr<TrustWait> decline_contact(Worker&, std::string) override {
    calls.push_back("decline_contact");
    return std::make_unique<Replied>(TrustReply());
  }
  std::unique_ptr<TrustWait> accept_changed_key(Worker&, std::string) override {
    calls.push_back("accept_changed_key");
    return std::make_unique<Replied>(RecvEnd::Disconnected);
  }

 private:
  // A trust job's wait that ends at once as given.
  struct Replied final : TrustWait {
    explicit Replied(std::variant<TrustReply, RecvEnd> end) : end(std::move(end)) {}
    std::variant<TrustReply, RecvEnd> recv_for(std::chrono::steady_clock::duration) override {
      return end;
    }
    std::variant<TrustReply, RecvEnd> end;
  };
  static Contacts& core() { return core_session().contacts(); }
  base::Result<void, std::string> step(std::string name) {
    calls.push_back(name);
    if (auto refused = refusals.find(name); refused != refusals.end())
      return base::fail(refused->second);
    return base::ok();
  }
  base::Result<void, Error> error_step(std::string name) {
    return relay_step(std::move(name), ContactsError::Store);
  }
  // A step of the core's messaging functions: refused without words, it fails as they fail with
  // the store's error, in their words for it.
  base::Result<void, Error> messaging_step(std::string name) {
    if (auto refused = step(std::move(name)); !refused) {
      std::string words = std::move(refused).error();
      if (words.empty()) words = messaging::debug(messaging::MessagingError::Kind::Store);
      return base::fail(Error{ContactsError::Store, std::move(words)});
    }
    return base::ok();
  }
  base::Result<void, Error> relay_step(std::string name, ContactsError kind) {
    if (auto refused = step(std::move(name)); !refused)
      return base::fail(Error{kind, std::move(refused).error()});
    return base::ok();
  }
  template <class Map>
  static std::optional<std::string> found(const Map& map, std::string_view key) {
    auto entry = map.find(key);
    if (entry == map.end()) return std::nullopt;
    return entry->second;
  }
};

}  // namespace messenger_app::face::testing
