/*
 * Turns a wallet seed into BIP84 keys and version 0 P2WPKH addresses, and reads address text back
 * into scripts and networks. derive_address takes its key from derive_xpriv, hashes the public
 * key, and uses that one hash for both the address text and the output script, so the two cannot
 * disagree. The network picks the address prefix in both directions. Deriving reports failures as
 * PayError, while the two address readers answer with an empty optional.
 */
#include "messenger_onchain_pay/payment_keys.h"

#include <array>

#include "bech32/bech32.h"
#include "segwit_tx/hash.h"

namespace messenger_onchain_pay {
namespace {

// The order follows the numeric values of PayNetwork, which index this table and the next one
// directly.
constexpr std::array<std::string_view, 3> kPrefixes = {"tav", "ttav", "tavrt"};
constexpr std::array<std::string_view, 3> kDisplayNames = {"mainnet", "testnet", "regtest"};
// The test networks share coin type 1; the main network has none yet.
constexpr uint32_t kTestCoinType = 1;

PayError derivation(std::string_view what, std::string_view detail) {
  return pay_error::Derivation{std::string(what) + std::string(detail)};
}

}  // namespace

std::string_view address_prefix(PayNetwork network) {
  return kPrefixes[static_cast<size_t>(network)];
}

std::string_view display_name(PayNetwork network) {
  return kDisplayNames[static_cast<size_t>(network)];
}

base::Result<bip32::ExtendedPrivateKey, PayError> derive_xpriv(base::ByteView seed,
                                                               PayNetwork network, uint32_t chain,
                                                               uint32_t index) {
  // The main network stops here, before the seed is used, so derive_address fails for it as well.
  if (network == PayNetwork::Mainnet) return base::fail(pay_error::MainnetDisabled{});
  auto master = bip32::master_key(seed);
  if (!master) return base::fail(derivation("master: ", bip32::display(master.error())));
  // Chain 1 and index 5 give "m/84'/1'/0'/1/5": the first three levels are hardened, the last two
  // are not.
  const std::string path_text = "m/84'/" + std::to_string(kTestCoinType) + "'/0'/" +
                                std::to_string(chain) + "/" + std::to_string(index);
  auto path = bip32::parse_path(path_text);
  if (!path) return base::fail(derivation("path: ", bip32::display(path.error())));
  auto key = bip32::derive_path(*master, *path);
  if (!key) return base::fail(derivation("derive: ", bip32::display(key.error())));
  return std::move(key).value();
}

base::Result<Address, PayError> derive_address(base::ByteView seed, PayNetwork network,
                                               uint32_t chain, uint32_t index) {
  // derive_xpriv puts no limit on the chain, so the limit holds only for callers that come through
  // here.
  if (chain > 1) return base::fail(pay_error::Derivation{"chain must be 0 or 1"});
  const auto key = TRY(derive_xpriv(seed, network, chain, index));
  Address out;
  out.public_key = bip32::public_key(key.key);
  const auto key_hash = segwit_tx::hash160(out.public_key);
  out.text = TRY(address_from_key_hash(key_hash, network));
  // OP_0, then a push of 20 bytes; the hash fills bytes 2 to 21. owner_key_hash_for_seed cuts the
  // hash back out at the same offset.
  out.script[0] = 0x00;
  out.script[1] = 0x14;
  std::copy(key_hash.begin(), key_hash.end(), out.script.begin() + 2);
  out.chain = chain;
  out.index = index;
  return out;
}

base::Result<std::string, PayError> address_from_key_hash(const std::array<uint8_t, 20>& key_hash,
                                                          PayNetwork network) {
  const auto prefix = address_prefix(network);
  if (auto checked = bech32::check_hrp(prefix); !checked)
    return base::fail(derivation("hrp: ", bech32::display(checked.error())));
  auto text = bech32::encode_segwit_address(prefix, 0, key_hash);
  if (!text) return base::fail(derivation("bech32: ", bech32::display(text.error())));
  return std::move(text).value();
}

// Accepts only a version 0 address with a 20-byte program on the given network. A version 0
// address with a 32-byte program (P2WSH) decodes but gives nothing here.
std::optional<P2wpkhScript> address_to_p2wpkh_spk(std::string_view address, PayNetwork network) {
  auto decoded = bech32::decode_segwit_address(address);
  // The decoder gives the prefix in lower case, so the comparison ignores the address's case.
  if (!decoded || decoded->hrp != address_prefix(network) || decoded->version != 0 ||
      decoded->program.size() != 20)
    return std::nullopt;
  P2wpkhScript script{0x00, 0x14};
  std::copy(decoded->program.begin(), decoded->program.end(), script.begin() + 2);
  return script;
}

std::optional<PayNetwork> network_from_address(std::string_view address) {
  auto decoded = bech32::decode_segwit_address(address);
  if (!decoded) return std::nullopt;
  // Whole prefixes are compared, so "tavrt" is not taken for "tav". Version and program length are
  // not looked at, so an address can name its network here and still be refused by
  // address_to_p2wpkh_spk.
  for (auto network : {PayNetwork::Mainnet, PayNetwork::Testnet, PayNetwork::Regtest})
    if (decoded->hrp == address_prefix(network)) return network;
  return std::nullopt;
}

}  // namespace messenger_onchain_pay
