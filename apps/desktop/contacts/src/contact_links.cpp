/*
 * Makes the own contact link with its QR code, files a contact from a pasted link, and picks the
 * relays for short cards and invites. The two commands hold the AppState lock for their whole run;
 * the helpers take no lock and work on the session parts their caller hands them. Relay choice
 * goes from the swarm of the given id to a single relay, so a store that is closed or knows no
 * swarm still leaves a way out.
 */
#include "app_lib/contacts/contact_links.h"

#include "app_lib/app_state.h"
#include "app_lib/contacts/contact_mailbox.h"
#include "app_lib/contacts/trust_commands.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "messenger_app/face/session.h"
#include "qr/qr_svg.h"

namespace app_lib {
namespace {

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
  // NoKey and any value outside the enumerators end here.
  return "none";
}

}  // namespace

std::string other_network_refusal(std::string_view theirs, std::string_view ours) {
  return "Эта карточка выпущена в другой сети: «" + std::string(theirs) +
         "», а этот профиль привязан к «" + std::string(ours) +
         "». Почтовый ящик из неё здесь не найдётся — попросите карточку из вашей сети.";
}

// A null account is passed on as an empty InviteAccount, which is how a plain link differs from
// the card behind an invite.
std::string contact_card_for(face::Contacts& contacts, messenger_app::face::Profile& db,
                             std::string_view mailbox, std::string_view name,
                             base::ByteView identity, std::string_view relay,
                             const face::InviteAccount* account) {
  return contacts.contact_link(db, mailbox, name, identity, relay,
                               account ? *account : face::InviteAccount{});
}

// Tries the swarm of id first; a null db, a failed lookup and an empty swarm all lead to the
// configured relay. An empty result means that relay is blank too, so callers must check for it
// before sending.
std::vector<std::string> swarm_or_relay(face::Relays& relays, face::Profile* db,
                                        std::string_view id, const RelayTarget& target) {
  if (db) {
    auto bases = relays.swarm_bases(*db, id, target.transport.use_proxy);
    if (bases && !bases->empty()) return std::move(*bases);
  }
  if (base::blank(target.relay)) return {};
  return {target.relay};
}

// Works like swarm_or_relay, but refuses a malformed link before anything else and reports a
// missing relay as an error instead of an empty list. The blob id inside the link decides the
// swarm; fallback_relay is used when that gives nothing, and nullopt marks that there is none.
base::Result<std::vector<std::string>, std::string> short_card_bases(
    face::Session& face, face::Profile* db, std::string_view link,
    const std::optional<std::string>& fallback_relay, bool onion) {
  auto blob_id = face.contacts().short_card_blob_id(link);
  if (!blob_id) return base::fail(std::string(kShortCardMalformed));
  if (db) {
    auto bases = face.relays().swarm_bases(*db, *blob_id, onion);
    if (bases && !bases->empty()) return std::move(*bases);
  }
  if (fallback_relay) return std::vector<std::string>{*fallback_relay};
  return base::fail(std::string(kShortCardNeedsRelay));
}

// The mailbox is checked before the store, so when both are missing the answer is
// kPublishAddressFirst and not "locked".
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
      .token = contact_card_for(contacts, db, mailbox, "", key, backend->relay_target().relay)};
  view.qr_svg = TRY(qr::svg_of(view.token, kQrMinWidth));
  return view;
}

// All refusals come before file_invited_contact, so a link that is unreadable, from another
// network or the user's own files no contact.
base::Result<AddedContactView, std::string> add_contact_from_invite(AppState& state,
                                                                    std::string_view token) {
  auto backend = state.lock();
  if (!backend->db) return base::fail(std::string("locked"));
  messenger_app::face::Profile& db = *backend->db;
  face::Contacts& contacts = backend->face().contacts();
  auto parsed = contacts.read_contact_link(token);
  // A link that cannot be read gives an empty mailbox here, so the return below also guarantees
  // that parsed holds a value from then on.
  const std::string mailbox(parsed ? base::trim(parsed->mailbox) : std::string_view());
  if (mailbox.empty()) return base::fail(std::string(kNotAnInvite));

  if (auto other = contacts.other_network(db, *parsed))
    return base::fail(other_network_refusal(other->theirs, other->ours));

  // An invite's card names the request channel as its mailbox and the account separately, so both
  // are compared with the own mailboxes.
  if (is_self_mailbox(*backend, mailbox) ||
      (!parsed->account.mailbox.empty() && is_self_mailbox(*backend, parsed->account.mailbox)))
    return base::fail(std::string(kThatIsYou));

  auto filed = contacts.file_invited_contact(db, *parsed, mailbox);
  // The contact may already exist under an id other than the link's mailbox, so the mailbox and
  // the relay are remembered under the id that filing returned. That id is also what the view
  // carries as its mailbox.
  if (!filed) return refuse(filed.error());
  (void)contacts.remember_reply_mailbox(db, filed->contact_id, mailbox);
  backend->face().texts().remember_contact_relay(db, filed->contact_id, parsed->relay);
  return AddedContactView{
      .mailbox = filed->contact_id, .name = parsed->name, .pin = std::string(pin_text(filed->pin))};
}

}  // namespace app_lib
