/*
 * Builds the record that registers a layer, keeps in the profile what later steps need, and
 * uploads the public document the record refers to. prepare_layer_with_price comes first: it
 * stores the card or bundle, the expected commitment and the salt, moves the row to payment, and
 * returns the handoff the payer uses. rebuild_open_handoff recreates the open handoff from those
 * stored values, and the two publish functions send the stored document to relays under its hash.
 * simulate_registered stands apart and writes a Registered row without a chain.
 */
#include "messenger_app/registration/layer_preparation.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_registration/registration_flow.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"

namespace messenger_app::registration {

namespace {

namespace reg = messenger_registration;
using reg::record::OnchainRecord;

constexpr std::string_view kOpenLabel = "Register Open Layer";
constexpr std::string_view kPrivateLabel = "Register Private Layer";
// The purpose goes into the blinded sender token together with the blinding key and the hour, and
// each kind of document has its own.
constexpr std::string_view kOpenBundlePurpose = "tavrin:publish:open-bundle";
constexpr std::string_view kRequestCardPurpose = "tavrin:publish:request-card";

// Uploads a layer's public document under `blob_id`, with this account's blinded sender token
// of the hour for `purpose`, to the relay and to the other relays of the blob's swarm in the
// profile's relay list, where another account's look-up asks for it. Done when one relay took
// it; else the relay's failure.
base::Result<void, std::string> upload_layer_document(
    messenger_store::EncryptedDb& db, std::string_view relay,
    const messenger_relay_client::TransportConfig& transport, const std::string& blob_id,
    const base::Bytes& document, std::string_view purpose, std::stop_token stop) {
  auto key = messaging::load_or_create_blinding_key(db);
  if (!key) return base::fail(messaging::debug(key.error()));
  // One token is made before the loop and reused for each relay, so an upload that runs across the
  // change of hour keeps the hour it began with.
  const auto token = messaging::sender_blind_token(*key, purpose, messaging::blind_epoch_now());
  std::vector<std::string> relays{std::string(relay)};
  // A failed swarm look-up counts as an empty list, leaving just the given relay. Bases are
  // compared as exact text: relay A with a swarm of B and A gives A, B, so A is not sent the
  // document twice.
  for (auto& base : swarm_routing::swarm_bases(db, blob_id, transport.use_proxy)
                        .value_or(std::vector<std::string>{}))
    if (std::ranges::find(relays, base) == relays.end()) relays.push_back(std::move(base));
  std::optional<std::string> failure;
  bool taken = false;
  // The loop goes on after a success so that the other relays of the swarm get the document too.
  // Only the first failure is kept, and it is reported only if no relay took the upload.
  for (const std::string& base : relays) {
    if (stop.stop_requested()) break;
    auto client = swarm_routing::relay_client(base, transport);
    if (!client) {
      if (!failure) failure = messenger_relay_client::debug(client.error());
      continue;
    }
    auto uploaded = client->upload_registration_bundle(blob_id, token, document, stop);
    if (uploaded)
      taken = true;
    else if (!failure)
      failure = messenger_relay_client::display(uploaded.error());
  }
  if (taken) return base::ok();
  // No failure is recorded only when the stop came before the first relay was tried; that case
  // reads as cancelled.
  return base::fail(failure.value_or(std::string("cancelled")));
}

reg::Layer layer_of(bool private_layer) {
  return private_layer ? reg::Layer::Private : reg::Layer::Open;
}

// Fills both carriers from the same record, the OP_RETURN script and the memo, whichever layer it
// is. The commitment is computed from the record as well, so it equals the one that
// prepare_layer_with_price stores for the confirmation.
PreparedHandoff handoff_of(const OnchainRecord& record, std::string_view network,
                           std::string_view label, uint64_t price_atoms, bool private_layer) {
  const base::Bytes encoded = record.encode();
  const auto memo = reg::record::memo_encode(record);
  const auto commitment = searchable_commitment(record);
  return PreparedHandoff{.record_op_return_hex = hex(reg::record::op_return_script(encoded)),
                         .memo_hex = hex(memo),
                         .network = std::string(network),
                         .expected_commitment_hex = hex(commitment),
                         .label = std::string(label),
                         .price_atoms = price_atoms,
                         .private_layer = private_layer};
}

// The stored bytes of a blob that must be present; the store error's text, or `missing`.
base::Result<base::Bytes, std::string> required_blob(messenger_store::EncryptedDb& db,
                                                     std::string_view key,
                                                     std::string_view missing) {
  auto value = messenger_store::read_blob(db, key);
  if (!value) return base::fail(messenger_store::debug(value.error()));
  // Only absence is refused; a blob that is present but empty passes and is left to the caller.
  if (!*value) return base::fail(std::string(missing));
  return std::move(**value);
}

base::Result<void, std::string> put(messenger_store::EncryptedDb& db, std::string_view key,
                                    base::ByteView value) {
  if (auto written = messenger_store::put_blob(db, key, value); !written)
    return base::fail(messenger_store::debug(written.error()));
  return base::ok();
}

// The open bundle's prekey bundle: the published one, else this device's public key, else none.
base::Bytes open_prekey_bundle(messenger_store::EncryptedDb& db) {
  auto published = messenger_store::read_blob(db, messenger_store::kMyPrekeyPublicationKey);
  // An empty stored publication counts as none. Read errors also fall through to the next choice,
  // so this function always yields bytes, possibly none.
  if (published && *published && !(*published)->empty()) return std::move(**published);
  auto device = messaging::ensure_device_identity(db);
  if (device) return std::move(*device);
  return {};
}

// For optional input only: an absent blob and a failed read both come back as empty bytes, which
// the caller cannot tell apart.
base::Bytes stored_or_empty(messenger_store::EncryptedDb& db, std::string_view key) {
  auto value = messenger_store::read_blob(db, key);
  if (value && *value) return std::move(**value);
  return {};
}

// Parses the stored JSON into a bundle. Callers that upload the document read the raw bytes
// themselves instead, because those bytes are what they send.
base::Result<reg::record::OpenBundle, std::string> stored_open_bundle(
    messenger_store::EncryptedDb& db, std::string_view missing) {
  base::Bytes bytes = TRY(required_blob(db, kOpenBundleKey, missing));
  auto bundle = wire_json::from_json<reg::record::OpenBundle>(base::ByteView(bytes));
  if (!bundle) return base::fail(wire_json::display(bundle.error()));
  return std::move(bundle).value();
}

}  // namespace

// Prepares one layer for payment and returns its handoff. The document, the commitment and the
// salt are written one after another and the row is moved last, so a failure before that leaves
// the registration status unchanged. Calling it again builds and stores a new record but does not
// push a row that is already past LocalOnly or Failed.
base::Result<PreparedHandoff, std::string> prepare_layer_with_price(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view network,
    std::optional<uint64_t> price_atoms) {
  // The salt below depends on the rotation number, so nothing is prepared while that number is
  // still being recovered; a record built on the wrong number would carry the wrong commitment.
  if (rotation_recovery_pending(db)) return base::fail(std::string(kRotationPendingRefusal));
  {
    // Present it must be; the key below is derived from the store, so the copy read here goes.
    base::Bytes seed =
        TRY(required_blob(db, messenger_store::kIdentitySeedKey, "no identity seed"));
    base::wipe(seed.data(), seed.size());
  }
  const auto identity = TRY(account_identity_seedless(db));
  // A given price wins, even zero, because only an absent value selects the layer's standard
  // price.
  const uint64_t price =
      price_atoms.value_or(private_layer ? kPrivateLayerPriceAtoms : kOpenLayerPriceAtoms);
  // The salt is taken for the current rotation number, so another number leads to its own salt and
  // the identity's rotations are kept apart.
  const base::Secret<32> salt = TRY(registration_salt(db, rotation_index(db)));

  std::optional<OnchainRecord> record;
  if (private_layer) {
    // The private card needs both the request mailbox and the request identity header, and an
    // error in either ends the preparation. The open branch is more lenient and goes on with empty
    // prekeys or an empty descriptor.
    auto mailbox = multidevice::account_request_mailbox(db);
    if (!mailbox) return base::fail(messaging::debug(mailbox.error()));
    auto request = messaging::ensure_request_identity_header(db);
    if (!request) return base::fail(messaging::debug(request.error()));
    auto prepared = reg::flow::prepare_private_card(identity, salt.view(), price, network,
                                                    base::as_bytes(*mailbox), *request);
    if (!prepared) return base::fail(std::string("record does not fit OP_RETURN"));
    // The card is stored as JSON before the record goes any further; publish_request_card later
    // sends exactly these bytes and takes the blob id from the card's hash.
    TRY(put(db, kPrivateCardKey, base::as_bytes(wire_json::to_json(prepared->card))));
    record = std::move(prepared->record);
  } else {
    const base::Bytes prekeys = open_prekey_bundle(db);
    const base::Bytes descriptor = stored_or_empty(db, messenger_store::kOwnMailboxKey);
    auto prepared =
        reg::flow::prepare_open(identity, salt.view(), prekeys, descriptor, price, network);
    if (!prepared) return base::fail(std::string("record does not fit OP_RETURN"));
    // This is the bundle that publish_open_bundle uploads and from which rebuild_open_handoff
    // recomputes the bundle hash, so it must stay the one the record was made from.
    TRY(put(db, kOpenBundleKey, base::as_bytes(wire_json::to_json(prepared->bundle))));
    record = std::move(prepared->record);
  }

  const auto commitment = searchable_commitment(*record);
  // Confirmation later compares the record found on the chain with this value, so it has to be
  // stored before the handoff is returned and anything can be paid.
  TRY(put(db,
          private_layer ? messenger_store::kExpectedPrivateCommitmentKey
                        : messenger_store::kExpectedOpenCommitmentKey,
          commitment));
  // The salt is kept beside the commitment it helped to form, under the key of the same layer.
  TRY(put(db, private_layer ? messenger_store::kPrivateSaltKey : messenger_store::kOpenSaltKey,
          salt.view()));

  auto row = messenger_store::load_registration_or_default(db, layer_of(private_layer),
                                                           kOpenDefaultFee, kPrivateDefaultFee);
  if (!row) return base::fail(messenger_store::debug(row.error()));
  // Only a row that has not started or has failed may begin a payment. A row in PendingPayment,
  // PendingChainConfirm or Registered keeps its state and is not saved again.
  const bool movable =
      std::holds_alternative<reg::RegistrationStatus::LocalOnly>(row->status.value) ||
      std::holds_alternative<reg::RegistrationStatus::Failed>(row->status.value);
  if (movable) {
    if (auto begun = row->begin_payment(); !begun)
      return base::fail(std::string(reg::display(begun.error())));
    if (auto saved = messenger_store::save_registration(db, *row); !saved)
      return base::fail(messenger_store::debug(saved.error()));
  }
  return handoff_of(*record, network, private_layer ? kPrivateLabel : kOpenLabel, price,
                    private_layer);
}

// Recreates the open layer's handoff without writing anything: the stored commitment and the hash
// of the stored bundle are enough to form the record again. The handoff carries the standard open
// price. There is no counterpart here for the private layer.
base::Result<PreparedHandoff, std::string> rebuild_open_handoff(messenger_store::EncryptedDb& db,
                                                                std::string_view network) {
  const base::Bytes stored = TRY(required_blob(db, messenger_store::kExpectedOpenCommitmentKey,
                                               "no prepared Open commitment to rebuild"));
  // The copy below does not check its destination, so a blob of any other length has to be refused
  // before it is copied into the record's commitment.
  if (stored.size() != 32) return base::fail(std::string("commitment not 32 bytes"));
  const auto bundle = TRY(stored_open_bundle(db, "no prepared Open bundle to rebuild"));
  OnchainRecord::Open open;
  std::ranges::copy(stored, open.commitment.begin());
  open.bundle_hash = bundle.bundle_hash();
  return handoff_of(OnchainRecord{open}, network, kOpenLabel, kOpenLayerPriceAtoms, false);
}

// Uploads the prepared open bundle and answers its blob id, the hex of the bundle hash, which is
// the same hash the open record carries. A reader of the record can therefore find the document by
// it. The outcome is also noted in the profile, on failure as well as on success.
base::Result<std::string, std::string> publish_open_bundle(
    messenger_store::EncryptedDb& db, std::string_view relay,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  const base::Bytes bytes = TRY(required_blob(
      db, kOpenBundleKey, "no Open bundle to publish (prepare the Open layer first)"));
  // Parsing serves only to compute the hash and to refuse a damaged blob; the upload sends the
  // stored bytes, not a fresh serialisation.
  auto bundle = wire_json::from_json<reg::record::OpenBundle>(base::ByteView(bytes));
  if (!bundle) return base::fail(wire_json::display(bundle.error()));
  const std::string blob_id = hex(bundle->bundle_hash());
  // On failure the text returned is the one note_prekey_publish_failed gives back for the relay's
  // error. On success a note that cannot be written is ignored, because a relay already holds the
  // bundle.
  if (auto uploaded =
          upload_layer_document(db, relay, transport, blob_id, bytes, kOpenBundlePurpose, stop);
      !uploaded)
    return base::fail(note_prekey_publish_failed(db, uploaded.error()));
  (void)note_prekey_bundle_published(db);
  return blob_id;
}

// The private counterpart of publish_open_bundle: the blob id is the hex of the card hash and the
// stored bytes are sent unchanged. No prekey note is written here, so an upload failure reaches
// the caller as it is.
base::Result<std::string, std::string> publish_request_card(
    messenger_store::EncryptedDb& db, std::string_view relay,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop) {
  const base::Bytes bytes = TRY(required_blob(
      db, kPrivateCardKey, "no request card to publish (prepare the private layer first)"));
  auto card = wire_json::from_json<reg::record::RequestCard>(base::ByteView(bytes));
  if (!card) return base::fail(wire_json::display(card.error()));
  const std::string blob_id = hex(card->card_hash());
  TRY(upload_layer_document(db, relay, transport, blob_id, bytes, kRequestCardPurpose, stop));
  return blob_id;
}

// Writes a Registered row without payment or gateway. It starts from a fresh LocalOnly row rather
// than the stored one, then goes through the same three transitions as a real registration, in the
// order the row's states demand. No commitment, salt or document is stored.
base::Result<void, std::string> simulate_registered(messenger_store::EncryptedDb& db,
                                                    bool private_layer) {
  reg::Registration row{.layer = layer_of(private_layer),
                        .status = {reg::RegistrationStatus::LocalOnly{}},
                        .fee = private_layer ? kPrivateDefaultFee : kOpenDefaultFee};
  constexpr std::string_view kTxid = "dev-sim-txid";
  if (auto begun = row.begin_payment(); !begun)
    return base::fail(std::string(reg::display(begun.error())));
  if (auto paid = row.payment_submitted(std::string(kTxid)); !paid)
    return base::fail(std::string(reg::display(paid.error())));
  // The txid must be the one submitted above. The height of 1 and the four proof bytes are made up
  // here and prove nothing about a chain, so code that reads the proof back cannot parse it as an
  // inclusion.
  auto proof = reg::ChainProof::make(std::string(kTxid), 1, base::Bytes{0xde, 0xad, 0xbe, 0xef});
  if (!proof) return base::fail(std::string("synthetic proof rejected"));
  if (auto confirmed = row.confirm_on_chain(std::move(*proof)); !confirmed)
    return base::fail(std::string(reg::display(confirmed.error())));
  if (auto saved = messenger_store::save_registration(db, row); !saved)
    return base::fail(messenger_store::debug(saved.error()));
  return base::ok();
}

}  // namespace messenger_app::registration
