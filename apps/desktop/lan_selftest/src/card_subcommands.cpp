// The subcommands over short contact cards and the account mailbox: "card-make" and
// "card-blob-only" seal the profile's own invite into a card and upload it, "card-resolve" opens
// one, "send-card" and "ghost-send-card" trust the contact a card names and send it a text, and
// "poll" and "ghost-poll" poll the account once. The "ghost-" forms start from the onion-only
// transport.
#include <algorithm>

#include "app_lib/contacts/contact_links.h"
#include "app_lib/lan/ca_choice.h"
#include "app_lib/lan/lan_config.h"
#include "app_lib/page_refusal.h"
#include "base/utf8.h"
#include "messenger_app/face/texts.h"
#include "selftest_run.h"

namespace app_lib::lan::selftest_run {
namespace {

namespace face = messenger_app::face;
using messenger_app::face::TransportConfig;

// How many bytes of an opened card "card-resolve" shows.
constexpr size_t kShownCardBytes = 20;
constexpr std::string_view kInviteName = "b";

// The relays holding the blob of a card link; none for a text that is no card link.
std::optional<std::vector<std::string>> card_swarm(const Run& run, std::string_view link,
                                                   const TransportConfig& transport) {
  // A text that is no card link yields no blob id, so the relay lookup is skipped altogether.
  auto blob_id = run.session.contacts().short_card_blob_id(link);
  if (!blob_id) return std::nullopt;
  // The lookup can come back without a list too, so an absent answer has two causes and the
  // callers do not tell them apart: card_resolve stops on it, send_to_card goes on with an empty
  // list.
  return run.session.relays().swarm_bases(run.db(), *blob_id, transport.use_proxy);
}

// A failed identity lookup becomes empty bytes instead of an error, so own_card still composes its
// invite, only without an identity in it.
base::Bytes identity_or_empty(const Run& run) {
  auto identity = run.session.contacts().ensure_device_identity(run.db());
  return identity ? std::move(*identity) : base::Bytes();
}

// "card-make" publishes the prekeys first and checks more; "card-blob-only" uploads the card
// with whatever it could gather.
int own_card(const Run& run, bool full) {
  // The label heads the success line, which differs between the two forms only in this word.
  const std::string_view label = full ? "card-make" : "card-blob-only";
  auto& db = run.db();
  const TransportConfig transport = prepared_transport(run, TransportStart::Ghost);
  std::string mailbox;
  face::Contacts& contacts = run.session.contacts();
  // The mailbox goes into the invite and, in the full form, into the prekey publish. When it
  // cannot be derived, card-make stops, while card-blob-only goes on with an empty one.
  if (auto derived = own_mailbox(run.session, db)) {
    mailbox = std::move(*derived);
  } else if (full) {
    err("card-make: mailbox derive failed: " + derived.error().detail);
    return kFailed;
  }
  if (full) {
    (void)contacts.ensure_device_identity(db);
    // This must stay ahead of the sealing and the upload: a failed publish returns here, so
    // card-make never uploads a card whose prekeys did not go out.
    if (auto published = run.session.texts().cached_publish(db, transport, mailbox); !published) {
      err("card-make: publish failed: " + published.error().detail);
      return kFailed;
    }
  }
  const base::Bytes identity = identity_or_empty(run);
  const std::string invite =
      app_lib::contact_card_for(contacts, db, mailbox, kInviteName, identity, "");
  // Sealing comes before the relay lookup because the blob id that selects the relays is part of
  // the sealed card.
  const face::SealedCard sealed = contacts.seal_short_card(base::as_bytes(invite));
  auto relays = run.session.relays().swarm_bases(db, sealed.blob_id, transport.use_proxy);
  // Only the full form insists on relays. card-blob-only carries on with an empty list and leaves
  // the outcome to the upload call.
  if (full && (!relays || relays->empty())) {
    err("card-make: no swarm for the blob (swarm list missing)");
    return kFailed;
  }
  // Both forms need the sender token; without it nothing is uploaded, whatever relays were found.
  auto token = contacts.contact_card_sender_token(db);
  if (!token) {
    err("card-make: no sender token (blinding key unavailable) — refusing to publish");
    return kFailed;
  }
  const std::vector<std::string> bases = relays.value_or(std::vector<std::string>{});
  auto uploaded = contacts.publish_sealed_card_swarm(bases, sealed, transport, *token);
  if (!uploaded) {
    const std::string why = page_refusal(uploaded.error());
    err(full ? "card-make publish_sealed failed: " + why : "card-blob-only failed: " + why);
    return kFailed;
  }
  // The value the upload answered follows "ok" on standard output, where a script can pick it up.
  out(std::string(label) + " ok " + *uploaded);
  return kRan;
}

// The attempt of the worker's send job for a contact known only from its card: a text with no
// envelope key of the contact yet waits as a letter.
base::Result<face::ChatStatus, face::Error> send_text(
    const Run& run, const TransportConfig& transport, std::string_view contact,
    std::string_view own, std::string_view message_id, std::string_view text) {
  // The contact's mailbox serves as contact id, mailbox and chat id at once, since the card is all
  // that is known of the contact. The relay base stays empty; the job names no relay of its own.
  return run.session.texts().send_or_wait(
      run.db(), run.profile->history_key, transport,
      messenger_app::face::SendJob{.relay_base = "",
                                   .sender_id = own,
                                   .message = {.contact_id = contact,
                                               .contact_mailbox = contact,
                                               .chat_id = contact,
                                               .message_id = message_id,
                                               .text = base::as_bytes(text)}});
}

// Runs the whole way from link to message: find the relays, open the card, read the invite in it,
// pin and remember the contact, publish the own prekeys, then send. The two start values differ
// only in the transport that prepared_transport picks.
int send_to_card(const Run& run, TransportStart start) {
  auto link = run.arg(0);
  auto text = run.arg(1);
  // Both arguments are checked before the transport is prepared, so an incomplete call changes
  // nothing in the profile and sends nothing.
  if (!link) return missing(run, "card link");
  if (!text) return missing(run, "text");
  auto& db = run.db();
  const TransportConfig transport = prepared_transport(run, start);
  face::Contacts& contacts = run.session.contacts();
  // Unlike card_resolve, a missing relay list is no early failure here: the resolve call gets an
  // empty list and its error, if there is one, is what gets reported.
  const auto relays = card_swarm(run, *link, transport).value_or(std::vector<std::string>{});
  auto opened = contacts.resolve_card_link_swarm(relays, *link, transport);
  if (!opened) {
    err("ghost-send-card resolve failed: " + page_refusal(opened.error()));
    return kFailed;
  }
  const std::string content(base::as_text(*opened));
  // The opened bytes are whatever the card's maker sealed. Bytes that are not valid UTF-8 are
  // handed on as an empty text, so the link reader only ever sees valid UTF-8.
  auto invite = contacts.read_contact_link(base::valid_utf8(content) ? content : "");
  if (!invite) {
    err("ghost-send-card: bad invite");
    return kFailed;
  }
  // The card is the user's own choice of contact, as when a card link is opened in the window.
  (void)contacts.pin_invited_identity(db, invite->mailbox, invite->identity);
  contacts.remember_reply_mailbox(db, invite->mailbox, invite->mailbox);
  // From here to the send, failures do not stop the run: an underivable mailbox becomes an empty
  // sender, and the results of the identity and publish calls are dropped. The send's own result
  // decides the exit status.
  const std::string own = own_mailbox(run.session, db).value_or("");
  (void)contacts.ensure_device_identity(db);
  (void)run.session.texts().cached_publish(db, transport, own);

  const std::string message_id = run.session.texts().new_message_id();
  // Written to standard error before the attempt, so the message id is known even when the send
  // fails, and standard output keeps only the result line.
  err(run.name + ": to=" + invite->mailbox + " from=" + own + " msg_id=" + message_id);
  auto status = send_text(run, transport, invite->mailbox, own, message_id, *text);
  if (!status) {
    err(run.name + " SEND failed: " + status.error().detail);
    return kFailed;
  }
  // Any status returned without an error counts as ran, including that of a text still waiting as
  // a letter. A script that needs delivery must read the status name, not just the exit status.
  out(run.name + " ok status=" + std::string(face::name(*status)));
  return kRan;
}

int poll_account(const Run& run, TransportStart start) {
  auto& db = run.db();
  const TransportConfig transport = prepared_transport(run, start);
  // The mailbox is read only for the line below; the poll works from the database and the history
  // key and does not take it.
  const std::string mailbox = run.session.contacts().own_mailbox(db);
  err(run.name + ": mailbox=" + mailbox);
  auto routed = run.session.texts().poll_account_and_route(db, run.profile->history_key, transport);
  if (!routed) {
    err(run.name + " failed: " + routed.error().detail);
    return kFailed;
  }
  // A poll that finds nothing is a success as well and prints routed=0.
  out(run.name + " ok routed=" + std::to_string(*routed));
  return kRan;
}

}  // namespace

TransportConfig ghost_transport() {
  TransportConfig config;
  config.onion_only = true;
  return config;
}

TransportConfig route_transport(const Run& run) {
  return run.session.relays().request_transport(run.db(), run.onion_proxy);
}

// Prepares the transport of a subcommand, and applies the profile's CA choice first so that
// requests made afterwards run under it. Call it before the first request.
TransportConfig prepared_transport(const Run& run, TransportStart start) {
  apply_ca(run.session, load_cfg(run.session, run.db()));
  const TransportConfig route = route_transport(run);
  // The profile's own route wins whenever it uses or requires a proxy, even for a ghost start.
  // Only a ghost start on a route with neither flag gets ghost_transport; replacing a route that
  // requires its proxy would lose that requirement.
  if (start == TransportStart::Profile || route.use_proxy || route.proxy_required) return route;
  return ghost_transport();
}

// Derives the account mailbox and stores it in the profile on the way. The result of storing is
// ignored, so the caller gets the mailbox even if it could not be saved; only a failed derivation
// is an error.
base::Result<std::string, face::Error> own_mailbox(face::Session& session, face::Profile& db) {
  std::string mailbox = TRY(session.devices().account_mailbox(db));
  (void)session.contacts().remember_own_mailbox(db, mailbox);
  return mailbox;
}

int card_make(const Run& run) { return own_card(run, /*full=*/true); }
int card_blob_only(const Run& run) { return own_card(run, /*full=*/false); }

int card_resolve(const Run& run) {
  auto link = run.arg(0);
  if (!link) return missing(run, "card link");
  const TransportConfig transport = prepared_transport(run, TransportStart::Ghost);
  auto relays = card_swarm(run, *link, transport);
  // No lookup result and an empty list end the same way, before any attempt to open the card.
  if (!relays || relays->empty()) {
    err("card-resolve: no swarm for the blob");
    return kFailed;
  }
  auto opened = run.session.contacts().resolve_card_link_swarm(*relays, *link, transport);
  if (!opened) {
    err("card-resolve failed: " + page_refusal(opened.error()));
    return kFailed;
  }
  const std::string_view content = base::as_text(*opened);
  // The length counts bytes, not characters, and the cut at 20 bytes can fall inside a character:
  // one ASCII letter followed by two-byte letters leaves half a letter at the end. Hence the lossy
  // conversion. A 12-byte card is shown whole.
  out("card-resolve ok len=" + std::to_string(content.size()) +
      " starts=" + base::lossy_utf8(content.substr(0, std::min(content.size(), kShownCardBytes))));
  return kRan;
}

int send_card(const Run& run) { return send_to_card(run, TransportStart::Profile); }
int ghost_send_card(const Run& run) { return send_to_card(run, TransportStart::Ghost); }
int poll(const Run& run) { return poll_account(run, TransportStart::Profile); }
int ghost_poll(const Run& run) { return poll_account(run, TransportStart::Ghost); }

}  // namespace app_lib::lan::selftest_run
