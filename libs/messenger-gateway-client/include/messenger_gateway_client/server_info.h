// What a chain gateway says of itself at "/server/info": the network label and genesis it
// declares (checked before any other answer of it is used), its best height, and the shielded
// activation heights that callers read and this client passes on untouched. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace messenger_gateway_client {

struct ServerInfo {
  static constexpr std::string_view kJsonName = "ServerInfo";

  std::string network;
  std::optional<std::string> genesis_hash;  // display hex as the gateway wrote it
  uint64_t best_height = 0;
  uint64_t sapling_activation_height = 0;
  std::optional<uint32_t> sapling_sighash_activation_height;
  std::optional<uint32_t> sapling_sighash_network_id_activation_height;
  std::optional<uint32_t> sapling_sighash_network_id;

  template <class V>
  void fields(V& v) {
    v("network", network);
    v("genesis_hash", genesis_hash);
    v("best_height", best_height);
    v("sapling_activation_height", sapling_activation_height, wire_json::defaulted);
    v("sapling_sighash_activation_height", sapling_sighash_activation_height);
    v("sapling_sighash_network_id_activation_height", sapling_sighash_network_id_activation_height);
    v("sapling_sighash_network_id", sapling_sighash_network_id);
  }
  bool operator==(const ServerInfo&) const = default;
};

}  // namespace messenger_gateway_client
