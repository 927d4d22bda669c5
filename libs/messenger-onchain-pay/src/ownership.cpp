/*
 * Decides whether a raw transaction really spends from a given P2WPKH address. The outer check
 * ties the hex to the expected txid, then looks for an input whose previous script is the
 * address's own and whose witness proves its key signed. One such input is enough, and every
 * failure answers false without a reason.
 */
#include "messenger_onchain_pay/ownership.h"

#include <algorithm>

#include "base/encoding.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "segwit_tx/ecdsa.h"
#include "segwit_tx/sighash.h"

namespace messenger_onchain_pay {
namespace {

// Whether input `i` carries a valid SIGHASH_ALL signature by the key hashed in `script`.
bool input_signed_by(const segwit_tx::Transaction& tx, size_t i, const PrevOut& prevout,
                     const P2wpkhScript& script) {
  const auto& witness = tx.inputs[i].witness;
  if (witness.size() != 2) return false;
  const auto& signature = witness[0];
  // Two bytes at least, so that some DER remains once the trailing sighash type is cut off.
  if (signature.size() < 2 || signature.back() != segwit_tx::kSighashAll) return false;
  const auto public_key = segwit_tx::compressed_public_key(witness[1]);
  if (!public_key) return false;
  const auto key_hash = segwit_tx::hash160(*public_key);
  // A P2WPKH script is 0x00 0x14 and then the 20-byte key hash, hence the offset of 2.
  if (!std::equal(key_hash.begin(), key_hash.end(), script.begin() + 2)) return false;
  // The segwit digest commits to the spent value, so a wrong prevout.value makes the signature
  // fail.
  const auto digest = segwit_tx::p2wpkh_sighash(tx, i, prevout.script, prevout.value);
  if (!digest) return false;
  return segwit_tx::ecdsa_verify_der(base::ByteView(signature).first(signature.size() - 1),
                                     witness[1], *digest);
}

}  // namespace

bool tx_input_owned_by_address(std::string_view txid, std::string_view raw_hex,
                               std::span<const PrevOut> prevouts, std::string_view address,
                               PayNetwork network) {
  const auto script = address_to_p2wpkh_spk(address, network);
  if (!script) return false;
  if (raw_hex.size() % 2 != 0) return false;
  const auto raw = base::from_hex(raw_hex);
  if (!raw) return false;
  const auto tx = segwit_tx::parse_transaction(*raw);
  if (!tx) return false;
  if (segwit_tx::display_hex(segwit_tx::txid(*tx)) != txid) return false;
  // Previous outputs are matched to inputs by position, so the caller must pass one per input, in
  // input order.
  if (prevouts.size() != tx->inputs.size()) return false;
  for (size_t i = 0; i < prevouts.size(); ++i) {
    const auto& spent_script = prevouts[i].script;
    if (!std::equal(spent_script.begin(), spent_script.end(), script->begin(), script->end()))
      continue;
    if (input_signed_by(*tx, i, prevouts[i], *script)) return true;
  }
  return false;
}

}  // namespace messenger_onchain_pay
