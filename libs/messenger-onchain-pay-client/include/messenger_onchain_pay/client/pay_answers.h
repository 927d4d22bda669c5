// What the payment gateway client accepts in the gateway's answers: "/server/info",
// "/transparent/utxos" and "/transparent/history", field by field. Members not listed are
// ignored, a member given twice refuses the answer, and amounts are read by the strict rules
// of AtomsOnWire. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_onchain_pay/client/atoms_on_wire.h"

namespace messenger_onchain_pay::client {

struct PayServerInfo {
  // The gateway's network label, sent as "network" or as "chain_id" (never both).
  std::optional<std::string> network;
  uint64_t best_height = 0;
  std::optional<uint64_t> chain_height;
  // Passed on to the shielded payment builder; no check here reads it.
  std::optional<uint32_t> sapling_sighash_activation_height;
  // First height at which shielded transactions are signed in the network-identifier form.
  std::optional<uint32_t> sapling_sighash_network_id_activation_height;
  std::optional<uint32_t> sapling_sighash_network_id;

  const std::optional<std::string>& chain_id() const { return network; }
  // chain_height when given, else best_height.
  uint64_t tip_height() const { return chain_height.value_or(best_height); }

  // The guard before broadcasting a shielded payment ("D-537"): the signing parameters taken
  // from `first` must still be those of `second`, and the signing form must suit the next
  // block in both. The refusal is one of two fixed texts.
  static base::Result<void, std::string> require_d537_broadcast_form(
      const PayServerInfo& first, const PayServerInfo& second, uint32_t activation_height,
      uint32_t network_id, bool network_id_form);

  bool operator==(const PayServerInfo&) const = default;
};

struct RawUtxo {
  static constexpr std::string_view kJsonName = "RawUtxo";

  std::string txid;
  uint32_t vout = 0;
  std::string script_pub_key;  // hex
  uint64_t value_sat = 0;
  int64_t confirmations = 0;
  bool coinbase = false;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("vout", vout);
    v("scriptPubKey", script_pub_key);
    v("valueSat", value_sat, atoms_unsigned);
    v("confirmations", confirmations, wire_json::defaulted);
    v("coinbase", coinbase, wire_json::defaulted);
  }
  bool operator==(const RawUtxo&) const = default;
};

struct UtxosResp {
  static constexpr std::string_view kJsonName = "UtxosResp";

  std::optional<std::string> network;
  std::vector<RawUtxo> utxos;

  template <class V>
  void fields(V& v) {
    v("network", network);
    v("utxos", utxos, wire_json::defaulted);
  }
};

struct RawHistoryItem {
  static constexpr std::string_view kJsonName = "RawHistoryItem";

  std::string txid;
  int64_t height = 0;  // 0 while unconfirmed
  std::string block_hash;
  std::string direction_hint;  // carried unchanged; nothing judges it
  int64_t value_sat = 0;       // a difference: may be negative
  std::vector<std::string> script_pub_keys;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("height", height, wire_json::defaulted);
    v("blockHash", block_hash, wire_json::defaulted);
    v("directionHint", direction_hint, wire_json::defaulted);
    v("valueSat", value_sat, wire_json::defaulted, atoms_signed);
    v("scriptPubKeys", script_pub_keys, wire_json::defaulted);
  }
  bool operator==(const RawHistoryItem&) const = default;
};

struct HistoryResp {
  static constexpr std::string_view kJsonName = "HistoryResp";

  std::optional<std::string> network;
  std::vector<RawHistoryItem> transactions;

  template <class V>
  void fields(V& v) {
    v("network", network);
    v("transactions", transactions, wire_json::defaulted);
  }
};

base::Result<PayServerInfo, wire_json::JsonError> parse_pay_server_info(base::ByteView body);
base::Result<UtxosResp, wire_json::JsonError> parse_utxos_resp(base::ByteView body);
base::Result<HistoryResp, wire_json::JsonError> parse_history_resp(base::ByteView body);

}  // namespace messenger_onchain_pay::client
