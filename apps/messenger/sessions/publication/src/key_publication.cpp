/*
 * Publishes an identity's prekey bundles in two steps: a short transaction that makes and stores
 * the keys, then delivery to the mailbox's relays. Both entry points return success at once on a
 * linked device, obtain the owner token first and use that same token for storage and delivery.
 * The private halves are thus on disk before a relay can hand out the public ones. They differ in
 * the aftermath: the primary publication writes its outcome to the maintenance notes, while the
 * request channel clears its due mark on success and leaves it standing on failure.
 */
#include "messenger_app/publication/key_publication.h"

#include <optional>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/bundle_replacement.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/publication/prekey_delivery.h"
#include "messenger_app/publication/publish_failure.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

using messenger_crypto::DeviceIdentity;

// Looks up the mailbox's relays anew on each call. An empty client list is not an error here;
// publish_record_to_any turns it into Crypto.
Result<void> publish_directly(messenger_store::EncryptedDb& db,
                              const messenger_relay_client::TransportConfig& transport,
                              std::string_view mailbox, base::ByteView owner_token,
                              const messenger_relay_protocol::PrekeyBundleRecord& record,
                              std::stop_token stop) {
  auto clients = swarm_clients_or_fallback(db, mailbox, transport);
  return publish_record_to_any(clients, owner_token, record, std::move(stop));
}

}  // namespace

Result<void> cached_publish(messenger_store::EncryptedDb& db,
                            const messenger_relay_client::TransportConfig& transport,
                            std::string_view mailbox, std::stop_token stop) {
  // The account's bundle is the donor's to publish: two devices never publish prekeys of one
  // account, and each publication would replace the other's signed prekey.
  if (TRY(is_linked_device(db))) return base::ok();
  const base::Bytes token = TRY(mailbox_owner_token(db, messenger_store::kOwnerTokenKey, mailbox));
  // A replacement made before any chain height is known leaves the mark for the next one.
  const bool settles_replacement =
      bundle_replacement_generation(db).has_value() && bundle_replacement_settles(db);
  // Declared outside the block because delivery needs it after the transaction has ended.
  messenger_relay_protocol::PrekeyBundleRecord record;
  {
    messenger_store::TxScope tx = TRY(db.immediate_tx());
    DeviceIdentity account = TRY(load_or_create_own_account(db, kPrimarySlot));
    record = TRY(build_and_persist_publication_by_rule(db, account, mailbox, token));
    TRY(tx.commit());
  }

  // Onion routes only, under either setting: a transport that may make no direct connection
  // (a privacy room without its proxy) publishes along routes built under the onion rules.
  const bool ghost = transport.goes_along_onion_routes();
  messenger_relay_client::TransportConfig routed = transport;
  // Either ghost setting ends up as this one flag, so a transport with just `onion_only` set also
  // builds its routes with TLS hops required. The direct branch gets the caller's transport
  // unchanged.
  routed.require_tls_hops = ghost;
  // The stop token is copied, not moved, because it is asked again below; a stop that arrives
  // after a successful delivery still skips the notes.
  Result<void> delivered =
      ghost ? publish_record_over_onion(token, mailbox, db, routed, record, stop)
            : publish_directly(db, transport, mailbox, token, record, stop);
  // An abandoned publication leaves the maintenance state as it was.
  if (stop.stop_requested()) return delivered;
  if (delivered) {
    // The relays already hold the bundle, so a failure to write these local notes does not turn
    // the delivery into an error.
    if (settles_replacement) (void)messenger_store::put_blob(db, kBundleReplacementPendingKey, {});
    (void)registration::note_prekey_bundle_published(db);
    return base::ok();
  }
  const MessagingError& error = delivered.error();
  // When no route could be built to any relay the error is ProxyRequired, noted in ghost mode as a
  // fixed code; other failures are noted in words. The caller gets the original error either way.
  registration::note_prekey_publish_failed(
      db, ghost && is_proxy_required(error) ? std::string(registration::kGhostOnionRouteMissing)
                                            : publish_failure_words(error, ghost));
  return delivered;
}

Result<void> publish_request_channel(messenger_store::EncryptedDb& db,
                                     const messenger_relay_client::TransportConfig& transport,
                                     std::stop_token stop) {
  if (TRY(is_linked_device(db))) return base::ok();
  // Read before the keys are built, so that a mark set anew during the delivery is not cleared
  // along with this one.
  const uint64_t due = request_channel_due(db);
  const std::string mailbox = TRY(multidevice::account_request_mailbox(db));
  const base::Bytes token =
      TRY(mailbox_owner_token(db, messenger_store::kRequestOwnerTokenKey, mailbox));
  messenger_crypto::PrekeyPublication publication;
  {
    messenger_store::TxScope tx = TRY(db.immediate_tx());
    DeviceIdentity account = TRY(load_or_create_own_account(db, kRequestSlot));
    // Adds new keys to the account in memory, so the account must be stored after this call. A
    // failure here returns before the commit.
    auto built = account.build_publication(kRequestChannelOneTimePrekeys, identity_generation(db));
    if (!built) return base::fail(MessagingError::Kind::Crypto);
    publication = std::move(built).value();
    TRY(attach_own_wrap_key(db, account, kRequestSlot, publication));
    TRY(store_own_account(db, kRequestSlot, account));
    // Written in the account's transaction, so the keys and the token they are published under are
    // committed together.
    TRY(messenger_store::put_blob(db, messenger_store::kRequestOwnerTokenKey, token));
    TRY(tx.commit());
  }
  auto record = bundle_record(mailbox, publication,
                              bundle_valid_until(registration::last_known_chain_height(db)));
  // A failed delivery returns here with the mark still set, so the channel remains due.
  TRY(publish_directly(db, transport, mailbox, token, record, std::move(stop)));
  // Unlike the primary publication's notes, a failure to clear the mark is returned, even though a
  // relay has accepted the bundle.
  return clear_request_channel_due(db, due);
}

}  // namespace messenger_app::messaging
