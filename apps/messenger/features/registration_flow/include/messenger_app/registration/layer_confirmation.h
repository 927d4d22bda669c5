// Confirming a broadcast registration layer: the transaction's inclusion proven against the
// profile's proven headers, its on-chain record compared byte for byte with the commitment the
// layer was prepared with, the headers kept and the layer's row moved to Registered with the
// chain proof; the gateway client such a confirmation uses, the walk of a row to pending
// confirmation, the error and the refusal the worker receives, and the drivers for one gateway
// or the profile's gateways in turn. Blocking functions on the messaging worker's thread with
// its own database connection.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/result.h"
#include "messenger_app/first_contact/payment_height.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_registration/merkle.h"
#include "messenger_registration/registration.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

// Which chain confirmations are proven on and how headers are checked: the program's accepted
// network profile and KawPoW unless a test gives its own.
using ConfirmationChain = first_contact::PaymentHeightChain;

// A gateway error unchanged, or a refusal text.
struct ConfirmLayerError {
  std::variant<messenger_gateway_client::GatewayError, std::string> value;

  ConfirmLayerError(messenger_gateway_client::GatewayError error) : value(std::move(error)) {}
  ConfirmLayerError(std::string text) : value(std::move(text)) {}

  // The transaction is still only in the mempool.
  bool in_mempool() const;
  const messenger_gateway_client::GatewayError* gateway() const {
    return std::get_if<messenger_gateway_client::GatewayError>(&value);
  }
};

// The refusal text itself; NotInBlock in its Russian words; any other gateway error in its
// debug form.
std::string display(const ConfirmLayerError& error);

// What the worker is told of a confirmation that did not hold.
struct ConfirmRefusal {
  std::string refusal_text;
  bool in_mempool = false;
  bool operator==(const ConfirmRefusal&) const = default;

  static ConfirmRefusal of(const ConfirmLayerError& error);
};

struct ConfirmationClient {
  messenger_gateway_client::GatewayClient client;  // bound to the profile's network and genesis
  std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> headers;
};

// The client of `base` (its remembered pin and the transport) bound to the profile's network
// label and the accepted genesis, with the profile's proven headers.
base::Result<ConfirmationClient, messenger_gateway_client::GatewayError> confirmation_chain_client(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport,
    const ConfirmationChain& chain = {});

// Moves the row in memory through PendingPayment to PendingChainConfirm with `txid`; refused
// for another pending txid, a registered or a deactivated layer, or a refused transition.
base::Result<void, std::string> advance_to_pending_confirm(
    messenger_registration::Registration& row, std::string_view txid);

// The confirmation height, the layer's row then Registered and stored.
base::Result<uint64_t, ConfirmLayerError> confirm_layer_typed(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view txid,
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {}, const ConfirmationChain& chain = {});

base::Result<uint64_t, ConfirmRefusal> confirm_layer(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view txid,
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {}, const ConfirmationChain& chain = {});

// confirm_layer_typed against each base in order while they are unavailable or answer 5xx; the
// height and the base that confirmed.
base::Result<std::pair<uint64_t, std::string>, ConfirmRefusal> confirm_layer_failover_attempt(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view txid,
    std::span<const std::string> bases, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {}, const ConfirmationChain& chain = {});

// Shared with the shielded confirmation: the stored expected commitment of the layer (refused
// with the store error's debug text, or before any request when the layer was never prepared).
base::Result<base::Bytes, std::string> expected_commitment(messenger_store::EncryptedDb& db,
                                                           bool private_layer);
// The inclusion proof's JSON and the row moved to Registered and saved, once.
base::Result<void, std::string> register_confirmed_row(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view txid,
    const messenger_registration::proof::MerkleInclusion& inclusion, uint64_t height,
    std::string_view invalid_proof_text);

}  // namespace messenger_app::registration
