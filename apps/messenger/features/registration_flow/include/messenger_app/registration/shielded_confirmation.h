// Confirming a private layer paid in its shielded form: the transaction's inclusion proven
// against the profile's proven headers, its shielded outputs fetched one by one (at most 16)
// and trial-decrypted with the viewing key the payment kept until a memo holds the record this
// profile prepared, then the layer's row moved to Registered with the chain proof. Blocking
// functions on the messaging worker's thread with its own database connection.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/result.h"
#include "messenger_app/registration/layer_confirmation.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr uint32_t kShieldedOutputsScanned = 16;

// Sapling trial decryption of one output's note with an incoming viewing key: its 512-byte
// memo, or nothing when the output is not for this key.
using MemoDecryptor = std::function<std::optional<std::array<uint8_t, 512>>(
    const std::array<uint8_t, 32>& ivk, const std::array<uint8_t, 32>& cmu,
    const std::array<uint8_t, 32>& ephemeral_key, const std::array<uint8_t, 580>& enc_ciphertext)>;

// The confirmation height of the private layer, its row then Registered and stored. An empty
// decryptor refuses before any request: this build cannot read shielded memos.
base::Result<uint64_t, ConfirmLayerError> confirm_layer_v3_typed(
    messenger_store::EncryptedDb& db, std::string_view base, std::string_view txid,
    const messenger_relay_client::TransportConfig& transport, const MemoDecryptor& decrypt,
    std::stop_token stop = {}, const ConfirmationChain& chain = {});

base::Result<uint64_t, ConfirmRefusal> confirm_layer_v3_attempt(
    messenger_store::EncryptedDb& db, std::string_view base, std::string_view txid,
    const messenger_relay_client::TransportConfig& transport, const MemoDecryptor& decrypt,
    std::stop_token stop = {}, const ConfirmationChain& chain = {});

}  // namespace messenger_app::registration
