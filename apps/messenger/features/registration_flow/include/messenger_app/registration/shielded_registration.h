// Paying for a private layer in its shielded form: the record rides in the 512-byte memo of a
// Sapling output that the outside helper program `tavrin-shield-pay` builds and signs from the
// payment account's outputs. The helper is found (and, when a pin is set, checked) and run once
// with one JSON request; its reply is read and checked against the signing parameters the
// payment gateway publishes before and after the run ("D-537"); the incoming viewing key it
// returns is kept for the confirmation, and the transaction is broadcast. Blocking functions
// on the messaging worker's thread; the helper holds the thread until it ends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/registration/layer_confirmation.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kV3IvkKey = "reg_v3_ivk";
inline constexpr std::string_view kShieldPayBinEnv = "TAVRIN_SHIELD_PAY_BIN";
inline constexpr std::string_view kShieldPaySha256Env = "TAVRIN_SHIELD_PAY_SHA256";

// "mainnet", "testnet", "regtest" or "devnet" for exactly these words (trimmed, any ASCII case).
std::optional<std::string> canonical_network_label(std::string_view label);

struct ShieldCipher {
  std::string cmu;
  std::string epk;
  std::string enc;
  bool operator==(const ShieldCipher&) const = default;
};

// The helper's reply.
struct ShieldBuilt {
  std::string raw_hex;
  std::string txid;  // required, not used afterwards
  std::vector<ShieldCipher> output_ciphers;
  std::string ivk32;  // empty when the reply has none
  uint32_t sapling_sighash_network_id_activation_height = 0;
  uint32_t sapling_sighash_network_id = 0;
  uint8_t sapling_sighash_form = 0;  // 0 "V0", 1 "V1"
  bool operator==(const ShieldBuilt&) const = default;
};

// The reply from the helper's standard output, field by field in a fixed order; a field of the
// wrong JSON type counts as missing.
base::Result<ShieldBuilt, std::string> parse_shield_helper_response(base::ByteView out);

struct ShieldRequest {
  base::ByteView seed;
  std::string_view network;
  std::span<const uint8_t, 512> memo;
  uint64_t shield_amount = 0;
  uint64_t fee_rate = 0;
  uint32_t change_index = 0;
  uint32_t expiry_height = 0;
  uint32_t chain_height = 0;
  std::optional<uint32_t> sapling_sighash_activation_height;
  std::span<const messenger_onchain_pay::Utxo> utxos;
  std::optional<uint32_t> sapling_sighash_network_id_activation_height;
  std::optional<uint32_t> sapling_sighash_network_id;
};

// Finds and pins the helper, runs it once with the request and reads its reply.
base::Result<ShieldBuilt, std::string> build_shield_via_helper_with_network_params(
    const ShieldRequest& request);

// The whole shielded payment; the transaction id the payment gateway answered. The helper's
// 32-byte incoming viewing key is stored as "reg_v3_ivk" before anything is broadcast; a
// reply without one, or a key the profile cannot store, ends the payment unsent.
base::Result<std::string, std::string> pay_and_broadcast_v3(
    messenger_store::EncryptedDb& db, std::string_view base,
    const messenger_relay_client::TransportConfig& transport, std::string_view network,
    std::string_view memo_hex, std::stop_token stop = {}, const ConfirmationChain& chain = {});

}  // namespace messenger_app::registration
