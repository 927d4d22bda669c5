// The documents a registration record names on the relay, read into the card: the open bundle
// of an open registration, the request card of a private one.
#include "card_documents.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/utf8.h"
#include "json/codec.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/swarm_routing/relay_clients.h"

namespace messenger_app::registration {

namespace record = messenger_registration::record;
namespace relay = messenger_relay_client;

namespace {

// Every failure is turned into text here, so first_card can keep it as its answer without knowing
// the relay client's error types. A fresh client is made for each call, and a base address it
// cannot be built from is just one more failed relay.
base::Result<base::Bytes, std::string> fetch_relay_blob(std::string_view relay_base,
                                                        const relay::TransportConfig& transport,
                                                        const std::string& id,
                                                        std::stop_token stop) {
  auto client = swarm_routing::relay_client(relay_base, transport);
  if (!client) return base::fail(relay::debug(client.error()));
  auto blob = client->fetch_blob(id, std::move(stop));
  // A relay that answered without the document gets words that name it, apart from the other
  // client errors. This must stay ahead of the general check below, which would otherwise catch it
  // first.
  if (!blob && blob.error().kind() == relay::RelayClientError::Kind::NotFound)
    return base::fail("the relay " + std::string(relay_base) +
                      " does not hold the registration's document (NotFound)");
  if (!blob) return base::fail(relay::display(blob.error()));
  return std::move(blob).value();
}

// The card `read` makes of the document `id` from the first relay that holds one it accepts.
// A document that was there but not accepted says more than a relay without it: its refusal is
// the answer when no relay gives a card, else the last relay's failure.
template <class Read>
base::Result<RegistrationCard, std::string> first_card(const DocumentRelays& relays,
                                                       const relay::TransportConfig& transport,
                                                       const record::Hash32& id, Read read,
                                                       std::stop_token stop) {
  // The same hex text picks the relays and names the blob on each of them.
  const std::string blob_id = hex(id);
  std::optional<std::string> refused;
  // This text survives only when no fetch was tried: the relay list was empty, or the stop came
  // before the first one.
  std::string failure = "no relay to fetch the registration's document from";
  for (const std::string& base : relays(blob_id)) {
    // The stop is looked at between relays. It ends the loop but not the function, so a refusal or
    // failure already gathered is still what the caller gets.
    if (stop.stop_requested()) break;
    auto blob = fetch_relay_blob(base, transport, blob_id, stop);
    if (!blob) {
      failure = std::move(blob).error();
      continue;
    }
    auto card = read(*blob);
    if (card) return card;
    // Only the first refusal is kept, and the loop goes on because a later relay may hold a
    // document that passes.
    if (!refused) refused = std::move(card).error();
  }
  // With three relays that answer NotFound, a failed verification and NotFound, the result is the
  // second one's refusal; without it, the third one's failure.
  return base::fail(refused.value_or(std::move(failure)));
}

// The mailbox bytes as the card's text: valid UTF-8 and not empty.
base::Result<std::string, std::string> mailbox_text(const base::Bytes& bytes,
                                                    std::string_view not_utf8,
                                                    std::string_view empty) {
  // The text is a copy, because the bytes belong to a document that is gone once the reader
  // returns.
  std::string text(base::as_text(bytes));
  if (!base::valid_utf8(text)) return base::fail(std::string(not_utf8));
  if (text.empty()) return base::fail(std::string(empty));
  return text;
}

}  // namespace

DocumentRelays only_relay(std::string_view base) {
  // The callback owns a copy of the address, so it may outlive the view it was made from. It
  // ignores the blob id and gives the same single relay for each document.
  return [base = std::string(base)](std::string_view) { return std::vector<std::string>{base}; };
}

base::Result<RegistrationCard, std::string> open_card(const record::OnchainRecord& onchain,
                                                      const record::OnchainRecord::Open& open,
                                                      const DocumentRelays& relays,
                                                      const relay::TransportConfig& transport,
                                                      std::stop_token stop) {
  // The captures by reference hold because first_card calls this reader only before open_card
  // returns.
  auto read = [&](const base::Bytes& blob) -> base::Result<RegistrationCard, std::string> {
    auto bundle = wire_json::from_json<record::OpenBundle>(base::ByteView(blob));
    if (!bundle) return base::fail(std::string("bundle did not decode"));
    // This check comes before any field is used: the blob is whatever a relay sent, and only the
    // record ties it to this registration.
    if (!bundle->verify_and_bind(onchain))
      return base::fail(
          std::string("bundle failed verification (signature / commitment / hash mismatch)"));
    RegistrationCard card;
    // TRY returns from the lambda, not from open_card. An unusable mailbox is thus a refusal of
    // this one document, and the next relay is still asked.
    card.mailbox = TRY(mailbox_text(bundle->relay_descriptor,
                                    "card relay mailbox is not valid UTF-8",
                                    "card has no relay mailbox"));
    card.identity_pubkey_hex = hex(bundle->identity_pubkey);
    card.messaging_identity =
        std::string(base::as_text(messaging_identity_from_prekey_bundle(bundle->prekey_bundle)));
    return card;
  };
  return first_card(relays, transport, open.bundle_hash, read, std::move(stop));
}

base::Result<RegistrationCard, std::string> request_card(
    const record::OnchainRecord& onchain, const record::OnchainRecord::Private& closed,
    const DocumentRelays& relays, const relay::TransportConfig& transport, std::stop_token stop) {
  // A private registration need not name a card. This return comes before any relay is contacted,
  // and it is what makes the dereference of card_hash at the end valid.
  if (!closed.card_hash) return base::fail(std::string(kInvitationOnly));
  auto read = [&](const base::Bytes& blob) -> base::Result<RegistrationCard, std::string> {
    auto card_doc = wire_json::from_json<record::RequestCard>(base::ByteView(blob));
    if (!card_doc) return base::fail(std::string("request card did not decode"));
    if (!card_doc->verify_and_bind(onchain))
      return base::fail(std::string(
          "request card failed verification (signature / commitment / hash mismatch)"));
    RegistrationCard card;
    card.mailbox = TRY(mailbox_text(card_doc->request_mailbox,
                                    "request mailbox is not valid UTF-8",
                                    "request card has no request mailbox"));
    card.identity_pubkey_hex = hex(card_doc->identity_pubkey);
    // Only the private path sets this flag; it fills no messaging_identity, which open_card takes
    // from the prekey bundle.
    card.is_private = true;
    return card;
  };
  return first_card(relays, transport, *closed.card_hash, read, std::move(stop));
}

}  // namespace messenger_app::registration
