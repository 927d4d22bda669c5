/*
 * Runs two publishing jobs along the same path: get the account swarm's clients, build a
 * publication, put it in a record with an expiry and offer it to the relays under an owner token.
 * Registration uses an identity made for that one call, while the device job uses the stored
 * account and commits it before sending. Both tokens are derived from the blinding key, so a later
 * run can derive the same ones again.
 */
#include "messenger_app/multidevice/prekey_jobs.h"

#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/multidevice/account_swarm.h"
#include "messenger_app/multidevice/device_prekeys.h"
#include "messenger_app/multidevice/sync_mailbox.h"
#include "messenger_app/publication/prekey_delivery.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_prekey_mailbox.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_crypto/envelope_wrap.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"

namespace messenger_app::multidevice {
namespace {

using messaging::MessagingError;
using messenger_relay_client::RelayClient;
using messenger_relay_client::RelayClientError;

messaging::Result<std::vector<RelayClient>> reachable_account_swarm(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport) {
  std::vector<RelayClient> clients = TRY(account_swarm_clients(db, transport));
  // Checked before either job builds anything, so a profile without relays does not use up or
  // store new prekeys.
  if (clients.empty()) return base::fail(MessagingError::relay(RelayClientError::Kind::ProxyRequired));
  return clients;
}

// The relays' individual refusals are not reported.
messaging::Result<void> publish_to_swarm(std::span<const RelayClient> clients,
                                         base::ByteView owner_token,
                                         const messenger_relay_protocol::PrekeyBundleRecord& record,
                                         std::stop_token stop) {
  if (!messaging::publish_record_to_any(clients, owner_token, record, std::move(stop))) {
    return base::fail(MessagingError::relay(RelayClientError::Kind::RelayUnavailable));
  }
  return base::ok();
}

uint64_t valid_until(messenger_store::EncryptedDb& db) {
  return messaging::bundle_valid_until(registration::last_known_chain_height(db));
}

// A publication of the "primary" account with fresh one-time prekeys, committed with the account
// (which now holds their secrets) and its header before anything is sent.
messaging::Result<messenger_crypto::PrekeyPublication> store_fresh_publication(
    messenger_store::EncryptedDb& db) {
  messenger_store::JoinedTransaction tx = TRY(messenger_store::JoinedTransaction::begin(db));
  messenger_crypto::DeviceIdentity account =
      TRY(messaging::load_or_create_own_account(db, messaging::kPrimarySlot));
  messenger_crypto::PrekeyPublication publication =
      TRY(device_publication(db, account, kDevicePrekeyCount));
  // The build has put the new one-time secrets into this object; saving it any earlier would lose
  // them.
  TRY(messaging::store_own_account(db, messaging::kPrimarySlot, account));
  // The header is rebuilt from the stored account whenever it is missing.
  (void)messenger_store::put_blob(db, kSelfPrekeyHeaderKey, publication.header_blob());
  // A failed commit returns here and nothing is sent. Sent first, the prekeys could reach other
  // devices while their secrets were never stored, and messages made with them could not be
  // opened.
  TRY(tx.commit());
  return publication;
}

}  // namespace

messaging::Result<void> cached_md_register(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  const std::vector<RelayClient> clients = TRY(reachable_account_swarm(db, transport));
  // The key exists by now, because finding the swarm derived the account mailbox from it.
  const messaging::BlindingKey blinding = TRY(messaging::load_or_create_blinding_key(db));
  // Read once, so the mailbox name and the owner token below belong to the same epoch.
  const uint64_t epoch = sync_epoch(db);

  // The identity ends with this call, so nothing can later be opened with it; the bundle registers
  // the mailbox, and another run publishes a different one.
  messenger_crypto::DeviceIdentity identity = messenger_crypto::DeviceIdentity::create();
  auto publication = identity.build_publication(1, 0);
  if (!publication) return base::fail(MessagingError::Kind::Crypto);
  {
    // Only the public half is needed, so the wrap secret goes out of scope as soon as it is
    // attached.
    const auto wrap = messenger_crypto::envelope_wrap::WrapSecret::generate();
    if (!publication->attach_envelope_key(identity, wrap.public_key())) {
      return base::fail(MessagingError::Kind::Crypto);
    }
  }
  const auto record = messaging::bundle_record(sync_mailbox(blinding, epoch), *publication,
                                               valid_until(db));
  const base::Secret<32> token = sync_owner_token(blinding, epoch);
  return publish_to_swarm(clients, token.view(), record, std::move(stop));
}

messaging::Result<void> publish_device_prekeys(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  const std::vector<RelayClient> clients = TRY(reachable_account_swarm(db, transport));
  const messenger_crypto::PrekeyPublication publication = TRY(store_fresh_publication(db));
  // The account is already committed here, so an error from this line on sends nothing but leaves
  // the new account and header stored.
  const std::string mailbox = registration::device_prekey_mailbox(TRY(registration::device_fp_hex(db)));
  const messaging::BlindingKey blinding = TRY(messaging::load_or_create_blinding_key(db));
  // Kept in a named variable because publish_to_swarm receives only a view of the token.
  const base::Secret<32> token = device_prekey_owner_token(blinding);
  const auto record = messaging::bundle_record(mailbox, publication, valid_until(db));
  return publish_to_swarm(clients, token.view(), record, std::move(stop));
}

}  // namespace messenger_app::multidevice
