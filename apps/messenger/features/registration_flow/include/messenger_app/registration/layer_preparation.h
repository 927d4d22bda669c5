// Preparing a registration layer to be paid: the open layer's signed bundle or the private
// layer's signed request card, the record that commits to it, what the chain must later show
// (the expected commitment and the salt) and the row moved to pending payment; the handoff of
// an open layer prepared before, rebuilt from the store; the upload of the open bundle to a
// relay; the commitment a record carries; and the developer path that marks a layer
// registered without paying. Blocking functions on the caller's thread (the messaging worker,
// or a command under the state lock for the simulated path); the database handle is the
// caller's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/registration/rotation_prepare.h"
#include "messenger_app/registration/searchable_commitment.h"
#include "messenger_registration/record.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kOpenBundleKey = "reg_open_bundle";
inline constexpr std::string_view kPrivateCardKey = "reg_private_card";

// The default prices of the two layers: 1 and 4 coins.
inline constexpr uint64_t kOpenLayerPriceAtoms = 100'000'000;
inline constexpr uint64_t kPrivateLayerPriceAtoms = 400'000'000;
// The whole-coin fees a layer without a stored row starts from.
inline constexpr uint64_t kOpenDefaultFee = 1;
inline constexpr uint64_t kPrivateDefaultFee = 4;

// Signs and stores the layer's document, its expected commitment and salt, moves a LocalOnly
// or Failed row to PendingPayment, and answers the handoff. Without a price the layer's
// default applies. Refused with "identity-rotation-pending" while a rotation recovery is
// pending, before anything else is read. Writes made before a failing step stay.
base::Result<PreparedHandoff, std::string> prepare_layer_with_price(
    messenger_store::EncryptedDb& db, bool private_layer, std::string_view network,
    std::optional<uint64_t> price_atoms);

// The open layer's handoff from the stored commitment and bundle, at the open layer's default
// price. Reads only.
base::Result<PreparedHandoff, std::string> rebuild_open_handoff(messenger_store::EncryptedDb& db,
                                                                std::string_view network);

// Uploads the stored open bundle under its hash to the relay and to the other relays of its
// swarm in the profile's relay list (done when one took it), with this account's blinded sender
// token of the hour; the outcome is noted in the prekey publication state. The hash in
// lower-case hex.
base::Result<std::string, std::string> publish_open_bundle(
    messenger_store::EncryptedDb& db, std::string_view relay,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

// Uploads the stored request card of the private layer under its hash, to the relays the open
// bundle goes to: a look-up of the private record (by its name or its wallet address) fetches
// the card there to reach the request mailbox. The hash in lower-case hex.
base::Result<std::string, std::string> publish_request_card(
    messenger_store::EncryptedDb& db, std::string_view relay,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

// Replaces the layer's row with one registered at height 1 by the transaction "dev-sim-txid",
// without paying or asking any gateway.
base::Result<void, std::string> simulate_registered(messenger_store::EncryptedDb& db,
                                                    bool private_layer);

}  // namespace messenger_app::registration
