/*
 * Publishes the own contact card as a short link with its QR code, and turns such a link back into
 * the card's text. Both directions take a network lease first, gather what they need under the
 * state lock, and release that lock before talking to relays. The functions taking an AppHandle
 * run the same work on the blocking pool.
 */
#include "app_lib/contacts/short_card_commands.h"

#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/contacts/trust_commands.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "qr/qr_svg.h"

namespace app_lib {

namespace face = messenger_app::face;

// Works in two locked steps with the sealing between them: the card's text is needed for sealing,
// and the sealed blob's id is needed to choose the relays. Only then is the card sent, and the
// link that comes back is what the QR code shows.
base::Result<ContactTokenView, std::string> publish_short_card(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  std::string text;
  RelayTarget target;
  face::Contacts* contacts = nullptr;
  {
    auto backend = state.lock();
    const std::string mailbox = backend->my_mailbox();
    if (mailbox.empty()) return base::fail(std::string(kPublishAddressFirst));
    auto& db = *backend->db;
    contacts = &backend->face().contacts();
    // Without a device identity the card goes out without a key rather than not at all.
    auto identity = contacts->ensure_device_identity(db);
    target = backend->relay_target();
    text = contact_card_for(*contacts, db, mailbox, "", identity ? *identity : base::Bytes(),
                            target.relay);
  }
  const face::SealedCard sealed = contacts->seal_short_card(base::as_bytes(text));
  std::vector<std::string> relays;
  std::optional<face::SenderToken> token;
  {
    auto backend = state.lock();
    // The lock was free during sealing, so the profile may have closed since; the database is
    // looked up again instead of reusing the earlier reference. If it is gone, no token is taken
    // and publishing stops below.
    messenger_app::face::Profile* db = backend->db ? &*backend->db : nullptr;
    relays = swarm_or_relay(backend->face().relays(), db, sealed.blob_id, target);
    if (db) token = contacts->contact_card_sender_token(*db);
  }
  if (relays.empty()) return base::fail(std::string(kShortCardNeedsRelayToPublish));
  if (!token) return base::fail(std::string(kNoSenderToken));
  auto link = contacts->publish_sealed_card_swarm(relays, sealed, target.transport, *token);
  if (!link) return refuse(link.error());
  ContactTokenView view{.token = std::move(link).value()};
  view.qr_svg = TRY(qr::svg_of(view.token, kQrMinWidth));
  return view;
}

base::Result<ContactTokenView, std::string> contact_card_short(const AppHandle& app) {
  return on_blocking_pool(app, "contact_card_short", publish_short_card);
}

// Fetches the card a short link points to and returns its text without adding a contact.
base::Result<std::string, std::string> open_short_card(AppState& state, std::string_view link) {
  auto lease = TRY(begin_network_operation(state));
  RelayTarget target;
  std::vector<std::string> relays;
  face::Contacts* contacts = nullptr;
  {
    auto backend = state.lock();
    contacts = &backend->face().contacts();
    target = backend->relay_target();
    // A blank relay setting counts as no fallback, so the lookup can report that a relay is needed
    // instead of trying an empty address.
    std::optional<std::string> fallback;
    if (!base::blank(target.relay)) fallback = target.relay;
    relays = TRY(short_card_bases(backend->face(), backend->db ? &*backend->db : nullptr, link,
                                  fallback, target.transport.use_proxy));
  }
  auto bytes = contacts->resolve_card_link_swarm(relays, link, target.transport);
  if (!bytes) return refuse(bytes.error());
  std::string text(base::as_text(*bytes));
  // The bytes come from a relay, so they are checked before being handed on as text.
  if (!base::valid_utf8(text)) return base::fail(std::string(kShortCardNotUtf8));
  return text;
}

base::Result<std::string, std::string> resolve_contact_card(const AppHandle& app,
                                                            std::string_view link) {
  // The closure holds a view of the link, not a copy, so the caller's string must stay alive until
  // the closure has run.
  return on_blocking_pool(app, "resolve_contact_card",
                          [link](AppState& state) { return open_short_card(state, link); });
}

}  // namespace app_lib
