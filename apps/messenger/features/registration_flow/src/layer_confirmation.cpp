/*
 * Turns a paid transaction id into a stored Registered row: the record is fetched from a gateway,
 * its block inclusion proven, and its commitment compared with the one kept at preparation.
 * confirm_layer_typed is the core path; confirm_layer reduces its error to a refusal text, and
 * confirm_layer_failover_attempt repeats it over several gateways. The profile database is the
 * shared state: it supplies the expected commitment, the network and the proven headers, and
 * receives the headers, the row and the chain height. Preparation has to run first, since without
 * a stored commitment the confirmation stops before a gateway client is built.
 */
#include "messenger_app/registration/layer_confirmation.h"

#include <algorithm>

#include "json/codec.h"
#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/layer_preparation.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"

namespace messenger_app::registration {

namespace {

namespace reg = messenger_registration;
using messenger_gateway_client::GatewayError;
using reg::record::OnchainRecord;

bool of_layer(const OnchainRecord& record, bool private_layer) {
  return private_layer ? std::holds_alternative<OnchainRecord::Private>(record.value)
                       : std::holds_alternative<OnchainRecord::Open>(record.value);
}

// The size test must come first: std::equal with three iterators would read past the end of a
// shorter b.
bool same_bytes(base::ByteView a, base::ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// A text error has no gateway part, so a local failure such as a commitment mismatch never counts
// as waiting in the mempool.
bool ConfirmLayerError::in_mempool() const {
  const auto* error = gateway();
  return error && error->kind() == GatewayError::Kind::NotInBlock;
}

std::string display(const ConfirmLayerError& error) {
  if (const auto* text = std::get_if<std::string>(&error.value)) return *text;
  // The text case has returned above, so the value must be a gateway error here; another
  // alternative in the variant would need its own branch before this dereference.
  const auto& gateway = *error.gateway();
  if (gateway.kind() == GatewayError::Kind::NotInBlock) return gateway_refusal_ru(gateway);
  return messenger_gateway_client::debug(gateway);
}

ConfirmRefusal ConfirmRefusal::of(const ConfirmLayerError& error) {
  return {.refusal_text = display(error), .in_mempool = error.in_mempool()};
}

base::Result<ConfirmationClient, GatewayError> confirmation_chain_client(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, const ConfirmationChain& chain) {
  const std::string network = load_gateway(db).network;
  // The first accepted profile decides which chain the client is bound to. If its genesis hash
  // cannot be converted to internal byte order, the call refuses with GenesisMismatch before a
  // client exists.
  const auto& accepted = chain.profiles.accepted();
  const auto genesis =
      first_contact::genesis_internal_from_display(accepted.empty() ? "" : accepted.front().genesis_hex);
  if (!genesis) return base::fail(GatewayError(GatewayError::Kind::GenesisMismatch));
  auto client = TRY(first_contact::gateway_client(base, transport));
  client.with_chain(network, *genesis).with_profiles(chain.profiles);
  // The headers belong to the same genesis as the client and travel with it, so the caller can
  // prove against them and then save what was added.
  auto headers = first_contact::stored_proven_headers(db, *genesis, chain.fresh_headers);
  return ConfirmationClient{std::move(client), std::move(headers)};
}

// Walks the row forward one state per pass until it waits for this txid. A LocalOnly row takes
// three passes: begin_payment, payment_submitted, then the txid comparison that returns ok. A
// Failed row restarts the same way. The row changes in memory only; saving it is the caller's job.
base::Result<void, std::string> advance_to_pending_confirm(reg::Registration& row,
                                                           std::string_view txid) {
  for (;;) {
    // Taken afresh on each pass, because the transitions below change the status and the loop ends
    // only through a state that returns.
    auto& status = row.status.value;
    if (std::holds_alternative<reg::RegistrationStatus::LocalOnly>(status) ||
        std::holds_alternative<reg::RegistrationStatus::Failed>(status)) {
      if (auto begun = row.begin_payment(); !begun)
        return base::fail(std::string(reg::display(begun.error())));
    } else if (std::holds_alternative<reg::RegistrationStatus::PendingPayment>(status)) {
      if (auto paid = row.payment_submitted(std::string(txid)); !paid)
        return base::fail(std::string(reg::display(paid.error())));
    } else if (const auto* pending = std::get_if<reg::RegistrationStatus::PendingChainConfirm>(&status)) {
      // Repeating the call with the same txid succeeds, which lets a confirmation be tried again;
      // another txid is refused so that a pending payment is not replaced.
      if (pending->txid == txid) return base::ok();
      return base::fail(std::string("a different txid is already pending for this layer"));
    } else if (std::holds_alternative<reg::RegistrationStatus::Registered>(status)) {
      return base::fail(std::string("already registered"));
    } else {
      return base::fail(std::string("registration was deactivated"));
    }
  }
}

base::Result<base::Bytes, std::string> expected_commitment(messenger_store::EncryptedDb& db,
                                                           bool private_layer) {
  auto stored =
      messenger_store::read_blob(db, private_layer ? messenger_store::kExpectedPrivateCommitmentKey
                                                   : messenger_store::kExpectedOpenCommitmentKey);
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  // An absent commitment is told apart from a failed read above, because the user can cure it by
  // preparing the layer.
  if (!*stored)
    return base::fail(std::string("prepare this registration first (no expected commitment)"));
  return std::move(**stored);
}

// Stores the proven confirmation in the layer's row. The row is loaded, advanced and confirmed in
// memory and saved once at the end, so any refusal on the way leaves the stored row as it was. The
// caller must already have proven the inclusion; here it is only packed into the proof.
base::Result<void, std::string> register_confirmed_row(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view txid,
    const reg::proof::MerkleInclusion& inclusion, uint64_t height,
    std::string_view invalid_proof_text) {
  // The proof bytes kept in the row are the JSON text of the inclusion, so a change to that JSON
  // form also changes what is stored with new registrations.
  const std::string blob = wire_json::to_json(inclusion);
  auto proof = reg::ChainProof::make(std::string(txid), height,
                                     base::Bytes(blob.begin(), blob.end()));
  if (!proof) return base::fail(std::string(invalid_proof_text));
  auto row = messenger_store::load_registration_or_default(
      db, private_layer ? reg::Layer::Private : reg::Layer::Open, kOpenDefaultFee,
      kPrivateDefaultFee);
  if (!row) return base::fail(messenger_store::debug(row.error()));
  // confirm_on_chain comes after this step, which brings a row that never recorded its payment
  // here up to waiting for this txid.
  TRY(advance_to_pending_confirm(*row, txid));
  if (auto confirmed = row->confirm_on_chain(std::move(*proof)); !confirmed)
    return base::fail(std::string(reg::display(confirmed.error())));
  if (auto saved = messenger_store::save_registration(db, *row); !saved)
    return base::fail(messenger_store::debug(saved.error()));
  return base::ok();
}

// Checks run from the local commitment to the gateway's record, its inclusion proof, and then the
// match with what was prepared. This function writes to the database only after all of them pass.
// Failing to note the chain height at the end is ignored, since the row is already registered by
// then.
base::Result<uint64_t, ConfirmLayerError> confirm_layer_typed(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view txid,
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop, const ConfirmationChain& chain) {
  auto expected = expected_commitment(db, private_layer);
  if (!expected) return base::fail(ConfirmLayerError(expected.error()));
  auto bound = TRY(confirmation_chain_client(db, base, transport, chain));
  auto confirmed = TRY(bound.client.confirm_registration(txid, stop));
  // The inclusion is proven against the profile's own headers, so the gateway's word on the height
  // is not enough. The headers are passed by reference and saved further down.
  TRY(bound.client.prove_with_memory(confirmed.inclusion, confirmed.height, *bound.headers, stop));

  if (!same_bytes(searchable_commitment(confirmed.record), *expected)) {
    return base::fail(
        ConfirmLayerError(std::string("on-chain record does not match the registration we prepared")));
  }
  // The commitment comparison does not look at the record's kind, so the layer is checked
  // separately before the row of that layer is touched.
  if (!of_layer(confirmed.record, private_layer))
    return base::fail(ConfirmLayerError(std::string("on-chain record is a different layer than expected")));
  // Headers are saved before the row: if that fails, the layer stays unregistered and can be
  // confirmed again.
  if (auto kept = first_contact::keep_proven_headers_required(db, *bound.headers); !kept)
    return base::fail(ConfirmLayerError(kept.error()));
  if (auto row = register_confirmed_row(db, private_layer, txid, confirmed.inclusion,
                                        confirmed.height, "invalid chain proof (blank/zero field)");
      !row) {
    return base::fail(ConfirmLayerError(row.error()));
  }
  (void)note_chain_height(db, confirmed.height);
  return confirmed.height;
}

base::Result<uint64_t, ConfirmRefusal> confirm_layer(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view txid,
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop, const ConfirmationChain& chain) {
  auto height = confirm_layer_typed(db, private_layer, txid, base, transport, stop, chain);
  if (!height) return base::fail(ConfirmRefusal::of(height.error()));
  return *height;
}

// Tries the gateways in order and answers the height with the base that gave it. With three bases,
// where the first fails with a retryable read and the second confirms at height 900, the result is
// 900 with the second base and the third is not asked.
base::Result<std::pair<uint64_t, std::string>, ConfirmRefusal> confirm_layer_failover_attempt(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view txid,
    std::span<const std::string> bases, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop, const ConfirmationChain& chain) {
  if (bases.empty()) return base::fail(ConfirmRefusal{"не настроен шлюз (вкладка Настройки)", false});
  std::string last_failure;
  for (const std::string& base : bases) {
    auto height = confirm_layer_typed(db, private_layer, txid, base, transport, stop, chain);
    if (height) return std::pair(*height, base);
    const ConfirmLayerError& error = height.error();
    // Only a retryable read error moves on to the next gateway. A text error, such as a record
    // that does not match, ends the search at once, as does any other gateway error.
    if (const auto* gateway = error.gateway(); gateway && gateway->is_retryable_read()) {
      last_failure = base + ": " + messenger_gateway_client::debug(*gateway);
      continue;
    }
    return base::fail(ConfirmRefusal{base + ": " + display(error), error.in_mempool()});
  }
  // Reached only when each base gave a retryable error; the text carries the number of bases and
  // the last failure, earlier ones being overwritten.
  return base::fail(ConfirmRefusal{every_gateway_unavailable(bases.size(), last_failure), false});
}

}  // namespace messenger_app::registration
