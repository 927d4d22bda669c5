#include "app_lib/contacts/contact_links.h"

#include <variant>

#include "app_lib/app_state.h"
#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/contacts/trust_commands.h"
#include "base/utf8.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/profile_store.h"
#include "messenger_store/contacts.h"
#include "qr/qr_svg.h"

namespace app_lib {
namespace {

namespace store = messenger_store;
namespace face = messenger_app::face;

std::string_view pin_text(face::PinOutcome outcome) {
  switch (outcome) {
    case face::PinOutcome::Pinned:
      return "pinned";
    case face::PinOutcome::Known:
      return "known";
    case face::PinOutcome::Conflict:
      return "conflict";
    case face::PinOutcome::NoKey:
      break;
  }
  return "none";
}

// The oldest contact whose pin, or whose account's key, is the key inside `identity` (a request
// card's header changes with every code, the key inside it does not); a store failure counts
// as no contacts.
std::optional<std::string> contact_with_identity(face::Contacts& contacts,
                                                 messenger_app::face::Profile& db,
                                                 base::ByteView identity) {
  if (identity.empty()) return std::nullopt;
  auto rows = store::list_crypto_contacts(store_of(db));
  if (!rows) return std::nullopt;
  for (const auto& row : *rows)
    if (contacts.names_identity(db, row.contact_id, identity)) return row.contact_id;
  return std::nullopt;
}

// The contact that already stands for the link's account: by either key, else by either
// mailbox, a chat opened by the account's mailbox alone included.
std::optional<std::string> filed_contact(face::Contacts& contacts, messenger_app::face::Profile& db,
                                         const face::ContactInvite& link,
                                         std::string_view mailbox) {
  for (base::ByteView key : {base::ByteView(link.identity), base::ByteView(link.account.identity)})
    if (auto contact = contact_with_identity(contacts, db, key)) return contact;
  if (auto contact = contacts.contact_for_mailbox(db, mailbox, true)) return contact;
  const std::string& account = link.account.mailbox;
  if (account.empty()) return std::nullopt;
  if (auto contact = contacts.contact_for_mailbox(db, account, true)) return contact;
  if (store::chat_or_contact_exists(store_of(db), account).value_or(false)) return account;
  return std::nullopt;
}

// Pins the key of the mailbox the contact's messages go to: the account's own when they go to
// the account's mailbox, else the link's. The account's key behind another compartment's is kept
// beside the pin, and the account's mailbox as the one the latest card gave, by which the person
// is found and named as the account whichever card comes next.
base::Result<face::PinOutcome, std::string> pin_link(face::Contacts& contacts,
                                                     messenger_app::face::Profile& db,
                                                     std::string_view contact_id,
                                                     const face::ContactInvite& link,
                                                     std::string_view mailbox) {
  const face::InviteAccount& account = link.account;
  const bool known =
      (!link.identity.empty() && contacts.names_identity(db, contact_id, link.identity)) ||
      (!account.identity.empty() && contacts.names_identity(db, contact_id, account.identity));
  face::PinOutcome outcome = face::PinOutcome::Known;
  if (!known) {
    const bool account_mailbox =
        !account.mailbox.empty() &&
        (store::chat_or_contact_exists(store_of(db), contact_id).value_or(false)
             ? contacts.reply_mailbox(db, contact_id)
             : std::string(mailbox)) == account.mailbox;
    const base::Bytes& key =
        account_mailbox && !account.identity.empty() ? account.identity : link.identity;
    outcome = TRY(contacts.pin_invited_identity(db, contact_id, key));
  }
  if (outcome == face::PinOutcome::Conflict) return outcome;
  contacts.remember_link_account(db, contact_id, account);
  return outcome;
}

}  // namespace

std::string other_network_refusal(std::string_view theirs, std::string_view ours) {
  return "Эта карточка выпущена в другой сети: «" + std::string(theirs) +
         "», а этот профиль привязан к «" + std::string(ours) +
         "». Почтовый ящик из неё здесь не найдётся — попросите карточку из вашей сети.";
}

std::string contact_card_for(face::Contacts& contacts, messenger_app::face::Profile& db,
                             std::string_view mailbox, std::string_view name,
                             base::ByteView identity, std::string_view relay,
                             const face::InviteAccount* account) {
  const face::InviteAccount behind = account ? *account : face::InviteAccount{};
  if (auto anchor = contacts.anchor_for_mailbox(db, mailbox))
    return face::build_contact_invite_v3(mailbox, name, identity, *anchor, behind);
  return face::build_contact_invite(mailbox, name, identity, relay, behind);
}

std::vector<std::string> swarm_or_relay(messenger_app::face::Profile* db, std::string_view id,
                                        const RelayTarget& target) {
  if (db) {
    auto bases = messenger_app::face::core_session().relays().swarm_bases(
        *db, id, target.transport.use_proxy);
    if (bases && !bases->empty()) return std::move(*bases);
  }
  if (base::blank(target.url)) return {};
  return {target.url};
}

base::Result<std::vector<std::string>, std::string> short_card_bases(
    messenger_app::face::Profile* db, std::string_view link,
    const std::optional<std::string>& fallback_relay, bool onion) {
  auto card = face::parse_card_link(link);
  if (!card) return base::fail(std::string(kShortCardMalformed));
  if (db) {
    auto bases =
        messenger_app::face::core_session().relays().swarm_bases(*db, card->blob_id, onion);
    if (bases && !bases->empty()) return std::move(*bases);
  }
  if (fallback_relay) return std::vector<std::string>{*fallback_relay};
  return base::fail(std::string(kShortCardNeedsRelay));
}

base::Result<ContactTokenView, std::string> contact_token(AppState& state) {
  auto backend = state.lock();
  const std::string mailbox = backend->my_mailbox();
  if (mailbox.empty()) return base::fail(std::string(kPublishAddressFirst));
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend->db;
  // Without a device identity the link goes out without a key rather than not at all.
  face::Contacts& contacts = backend->face().contacts();
  auto identity = contacts.ensure_device_identity(db);
  const base::Bytes key = identity ? std::move(identity).value() : base::Bytes();
  ContactTokenView view{
      .token = contact_card_for(contacts, db, mailbox, "", key, backend->relay_target().url)};
  view.qr_svg = TRY(qr::svg_of(view.token, kQrMinWidth));
  return view;
}

base::Result<AddedContactView, std::string> add_contact_from_invite(AppState& state,
                                                                    std::string_view token) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend->db;
  auto parsed = face::parse_contact_invite(token);
  const std::string mailbox(parsed ? base::trim(parsed->mailbox) : std::string_view());
  if (mailbox.empty()) return base::fail(std::string(kNotAnInvite));

  std::optional<std::string_view> theirs;
  if (parsed->anchor) theirs = parsed->anchor->net;
  face::Contacts& contacts = backend->face().contacts();
  const auto ours = contacts.our_chain_id(db);
  const auto check = face::check_anchor(theirs, ours);
  if (const auto* mismatch = std::get_if<face::AnchorCheck::Mismatch>(&check.value))
    return base::fail(other_network_refusal(mismatch->theirs, mismatch->ours));

  if (is_self_mailbox(*backend, mailbox) ||
      (!parsed->account.mailbox.empty() && is_self_mailbox(*backend, parsed->account.mailbox)))
    return base::fail(std::string(kThatIsYou));

  const std::string contact_id = filed_contact(contacts, db, *parsed, mailbox).value_or(mailbox);
  auto pinned = TRY(pin_link(contacts, db, contact_id, *parsed, mailbox));
  (void)contacts.remember_reply_mailbox(db, contact_id, mailbox);
  backend->face().texts().remember_contact_relay(db, contact_id, parsed->relay);
  return AddedContactView{
      .mailbox = contact_id, .name = parsed->name, .pin = std::string(pin_text(pinned))};
}

}  // namespace app_lib
