/*
 * Sets up an encrypted session with a contact's primary device or with another device, and reads
 * back the identity and primary session already stored. The route is settled first: no route ends
 * the attempt, an onion route fetches the prekey bundle over its hops, and otherwise the relays
 * are asked directly, one after another. For a primary session the fetched bundle is required; for
 * another device the caller passes a bundle in, and the fetch only adds to it. A stop request is
 * checked after each network step, before its result is used.
 */
#include "messenger_app/outbound/session_setup.h"

#include <optional>

#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_app/outbound/bundle_session.h"
#include "messenger_app/outbound/outbound_pin.h"
#include "messenger_app/registration/device_prekey_mailbox.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

namespace proto = messenger_relay_protocol;
using messenger_crypto::MessengerSession;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

// A relay that holds no bundle for the mailbox answers NotFound: the recipient published no
// keys there (yet), which is not a fault of this program.
bool is_not_found(const RelayClientError& error) {
  return error.kind() == RelayClientError::Kind::NotFound;
}

// The first relay whose bundle opens makes the session (a bundle without a one-time prekey is
// kept as a spare while another relay may have one); when every relay answered that it holds
// no bundle, the recipient has no envelope key to write to.
Result<MessengerSession> primary_over_relays(std::span<const RelayClient> clients,
                                             std::string_view contact_id, std::string_view mailbox,
                                             messenger_store::EncryptedDb& db,
                                             const messenger_crypto::DeviceIdentity& own,
                                             const std::stop_token& stop) {
  MessagingError last(MessagingError::Kind::Crypto);
  std::optional<OpenedBundle> spare;
  // With no relays at all this starts as false, so the result is the Crypto error and not a claim
  // that the recipient has no key.
  bool only_not_found = !clients.empty();
  for (const RelayClient& client : clients) {
    proto::FetchPrekeysRequest request = TRY(prekey_fetch_request(db, mailbox));
    auto fetched = client.fetch_prekey_bundle(request, stop);
    // Checked before the answer is looked at, so a stop is reported as stopped and not as a relay
    // error, and a bundle that arrived at the same moment is dropped.
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!fetched) {
      last = MessagingError::relay(fetched.error());
      // One answer other than NotFound clears the flag for good. NotFound from the first relay and
      // a time-out from the second end in the second's error, because that relay may still hold a
      // bundle.
      only_not_found = only_not_found && is_not_found(fetched.error());
      continue;
    }
    only_not_found = false;
    auto opened = open_fetched_bundle(*fetched, db, own, contact_id);
    // A bundle that does not open ends the search without asking the remaining relays; a spare
    // from an earlier relay is used if there is one.
    if (!opened) {
      if (spare) return pin_spare(db, own, contact_id, std::move(*spare));
      return base::fail(opened.error());
    }
    // A later spare replaces an earlier one. If two relays send bundles without a one-time prekey
    // and a third sends one with it, the third makes the session and neither spare is pinned.
    if (!fetched->one_time_prekey_blob) {
      spare = std::move(opened).value();
      continue;
    }
    return pin_and_store_outbound(db, own, contact_id, opened->bundle, std::move(opened->session));
  }
  if (spare) return pin_spare(db, own, contact_id, std::move(*spare));
  if (only_not_found) return base::fail(MessagingError::Kind::RecipientHasNoEnvelopeKey);
  return base::fail(last);
}

// Tries the relays in turn until one attempt gives a session. Apart from a stop, a failure moves
// on to the next relay, even one in building the request, and the last error is returned; with no
// relays that is Crypto.
Result<MessengerSession> device_over_relays(std::span<const RelayClient> clients,
                                            std::string_view mailbox,
                                            messenger_store::EncryptedDb& db,
                                            const messenger_crypto::DeviceIdentity& own,
                                            std::string_view contact_id, std::string_view device_id,
                                            base::ByteView device_bundle,
                                            const std::stop_token& stop) {
  MessagingError last(MessagingError::Kind::Crypto);
  for (const RelayClient& client : clients) {
    auto request = prekey_fetch_request(db, mailbox);
    if (!request) {
      last = request.error();
      continue;
    }
    auto fetched = client.fetch_prekey_bundle(*request, stop);
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    std::optional<proto::PrekeyFetchResult> one_time;
    // A failed fetch leaves one_time empty and the setup still runs with device_bundle. The
    // relay's own error is not kept: last takes the error of the setup.
    if (fetched) one_time = std::move(fetched).value();
    auto session =
        establish_to_device_from_fetch(one_time, device_bundle, db, own, contact_id, device_id);
    if (session) return session;
    last = session.error();
  }
  return base::fail(last);
}

}  // namespace

// A missing row and an unreadable one both give Crypto, so the caller cannot tell them apart.
Result<messenger_crypto::DeviceIdentity> own_primary_identity(messenger_store::EncryptedDb& db) {
  const std::optional<messenger_store::CryptoIdentity> row =
      TRY(messenger_store::get_crypto_identity(db, kPrimarySlot));
  if (!row) return base::fail(MessagingError::Kind::Crypto);
  auto identity = messenger_crypto::DeviceIdentity::deserialize(row->private_blob.view());
  if (!identity) return base::fail(MessagingError::Kind::Crypto);
  return std::move(identity).value();
}

// No row is a success with an empty optional, which lets the caller tell a contact without a
// session from a stored session that cannot be read; the latter fails with Crypto.
Result<std::optional<MessengerSession>> stored_primary_session(messenger_store::EncryptedDb& db,
                                                               std::string_view contact_id) {
  const std::optional<messenger_store::CryptoSessionRow> row =
      TRY(messenger_store::get_crypto_session(db, contact_id, kPrimarySlot));
  if (!row) return std::optional<MessengerSession>();
  auto session = MessengerSession::deserialize(row->session_blob.view(), "");
  if (!session) return base::fail(MessagingError::Kind::Crypto);
  return std::optional(std::move(session).value());
}

Result<MessengerSession> establish_outbound_via(
    std::span<const RelayClient> clients, std::string_view contact_id, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport, messenger_store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own, std::stop_token stop) {
  GhostPollRoute route = ghost_poll_route(db, mailbox, transport, stop);
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  // Without a route the attempt ends here and does not fall back to the direct relays, which would
  // make the first contact outside the onion path.
  if (std::holds_alternative<GhostPollRoute::NoRoute>(route.value))
    return base::fail(
        MessagingError::ghost_first_contact_has_no_onion_route(FirstContactFetch::PrekeyBundle));
  if (auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value)) {
    auto fetched = fetch_prekey_bundle_over_onion(onion->hops, mailbox, transport, db, stop);
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!fetched) {
      const MessagingError& error = fetched.error();
      // The payload is examined only when the kind is Relay. NotFound becomes the same error that
      // the direct search gives when no relay holds a bundle, so a caller can treat both paths
      // alike.
      const auto* relay = error.kind == MessagingError::Kind::Relay
                              ? std::get_if<RelayClientError>(&error.payload)
                              : nullptr;
      if (relay && is_not_found(*relay))
        return base::fail(MessagingError::Kind::RecipientHasNoEnvelopeKey);
      return base::fail(error);
    }
    return establish_outbound_from_fetch(*fetched, db, own, contact_id);
  }
  return primary_over_relays(clients, contact_id, mailbox, db, own, stop);
}

Result<MessengerSession> establish_to_device_via(
    std::span<const RelayClient> clients, const messenger_relay_client::TransportConfig& transport,
    messenger_store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& own,
    std::string_view contact_id, std::string_view device_id, base::ByteView device_bundle,
    std::stop_token stop) {
  // The fetch goes to a mailbox derived from device_id, not to one of the contact's passed in by
  // the caller, and the route is chosen for that mailbox.
  const std::string mailbox = registration::device_prekey_mailbox(device_id);
  GhostPollRoute route = ghost_poll_route(db, mailbox, transport, stop);
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  if (std::holds_alternative<GhostPollRoute::NoRoute>(route.value))
    return base::fail(MessagingError::ghost_first_contact_has_no_onion_route(
        FirstContactFetch::DevicePrekeyBundle));
  if (auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value)) {
    auto fetched = fetch_prekey_bundle_over_onion(onion->hops, mailbox, transport, db, stop);
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    std::optional<proto::PrekeyFetchResult> one_time;
    // As in device_over_relays, a failed fetch only leaves one_time empty; device_bundle still
    // goes to the setup.
    if (fetched) one_time = std::move(fetched).value();
    return establish_to_device_from_fetch(one_time, device_bundle, db, own, contact_id, device_id);
  }
  return device_over_relays(clients, mailbox, db, own, contact_id, device_id, device_bundle, stop);
}

}  // namespace messenger_app::messaging
