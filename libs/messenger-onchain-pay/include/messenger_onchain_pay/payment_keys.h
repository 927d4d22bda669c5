// The payment account's keys and addresses: BIP-84-layout derivation from the payment seed
// (coin type 1 for the test networks; main-network keys are refused until its coin type is
// set), and the conversions between key hashes, bech32 addresses and P2WPKH output scripts.
// Pure functions; no key is kept here. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "bip32/bip32.h"
#include "messenger_onchain_pay/pay_error.h"
#include "messenger_onchain_pay/pay_network.h"

namespace messenger_onchain_pay {

using P2wpkhScript = std::array<uint8_t, 22>;  // 0x00 0x14 ‖ HASH160 of the public key

// A derived payment address.
struct Address {
  std::string text;  // bech32, version 0, lower case
  P2wpkhScript script{};
  std::array<uint8_t, 33> public_key{};  // compressed
  uint32_t chain = 0;                    // 0 receive, 1 change
  uint32_t index = 0;
};

// The key at m/84'/1'/0'/{chain}/{index}; the chain is not checked here.
base::Result<bip32::ExtendedPrivateKey, PayError> derive_xpriv(base::ByteView seed,
                                                               PayNetwork network, uint32_t chain,
                                                               uint32_t index);
base::Result<Address, PayError> derive_address(base::ByteView seed, PayNetwork network,
                                               uint32_t chain, uint32_t index);

// Works for every network, the main network included.
base::Result<std::string, PayError> address_from_key_hash(const std::array<uint8_t, 20>& key_hash,
                                                          PayNetwork network);
// The script of a version-0, 20-byte address of this network (prefix in either case).
std::optional<P2wpkhScript> address_to_p2wpkh_spk(std::string_view address, PayNetwork network);
// The network whose transparent prefix the segwit address carries.
std::optional<PayNetwork> network_from_address(std::string_view address);

}  // namespace messenger_onchain_pay
