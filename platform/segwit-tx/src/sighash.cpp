/*
 * Builds the version-0 witness preimage and double-hashes it. Three summary hashes cover the
 * prevouts, sequences and outputs; the hash type decides which of them are computed and which stay
 * as 32 zero bytes, while the signed input's own fields are written in full. The P2WPKH entry only
 * derives the script code and hands over to the general one.
 */
#include "segwit_tx/sighash.h"

#include "base/little_endian.h"

namespace segwit_tx {
namespace {

void write_output(base::Bytes& out, const TxOut& o) {
  base::append_le<uint64_t>(out, o.value);
  write_compact_size(out, o.script_pubkey.size());
  base::append(out, o.script_pubkey);
}

}  // namespace

base::Result<Hash256, Error> witness_v0_sighash(const Transaction& tx, size_t input,
                                                base::ByteView script_code, uint64_t value,
                                                uint32_t sighash_type) {
  if (input >= tx.inputs.size()) return base::fail(Error::InputIndex);
  const bool anyone_can_pay = sighash_type & kSighashAnyoneCanPay;
  // Drops the 0x80 flag: type 0x83 gives base type 3. Values other than 2 and 3 take the same path
  // as kSighashAll.
  const uint32_t base_type = sighash_type & 0x1f;
  const Hash256 zero{};

  Hash256 hash_prevouts = zero, hash_sequence = zero, hash_outputs = zero;
  if (!anyone_can_pay) {
    base::Bytes prevouts;
    for (const auto& in : tx.inputs) {
      base::append(prevouts, in.prevout.txid);
      base::append_le<uint32_t>(prevouts, in.prevout.vout);
    }
    hash_prevouts = sha256d(prevouts);
    // The other inputs' sequences are committed to only when neither NONE nor SINGLE is set, and
    // never with the 0x80 flag.
    if (base_type != kSighashSingle && base_type != kSighashNone) {
      base::Bytes sequences;
      for (const auto& in : tx.inputs) base::append_le<uint32_t>(sequences, in.sequence);
      hash_sequence = sha256d(sequences);
    }
  }
  if (base_type != kSighashSingle && base_type != kSighashNone) {
    base::Bytes outputs;
    for (const auto& o : tx.outputs) write_output(outputs, o);
    hash_outputs = sha256d(outputs);
  } else if (base_type == kSighashSingle && input < tx.outputs.size()) {
    // Only the output with the same index is covered. If there is none, say input 2 with two
    // outputs, the hash stays zero and no error is returned.
    base::Bytes output;
    write_output(output, tx.outputs[input]);
    hash_outputs = sha256d(output);
  }

  const auto& in = tx.inputs[input];
  base::Bytes preimage;
  base::append_le<uint32_t>(preimage, tx.version);
  base::append(preimage, hash_prevouts);
  base::append(preimage, hash_sequence);
  base::append(preimage, in.prevout.txid);
  base::append_le<uint32_t>(preimage, in.prevout.vout);
  write_compact_size(preimage, script_code.size());
  base::append(preimage, script_code);
  base::append_le<uint64_t>(preimage, value);
  base::append_le<uint32_t>(preimage, in.sequence);
  base::append(preimage, hash_outputs);
  base::append_le<uint32_t>(preimage, tx.lock_time);
  // The full type goes in as four bytes, unmasked, so types that share a base type still give
  // different digests.
  base::append_le<uint32_t>(preimage, sighash_type);
  return sha256d(preimage);
}

base::Result<Hash256, Error> p2wpkh_sighash(const Transaction& tx, size_t input,
                                            base::ByteView spent_script, uint64_t value,
                                            uint32_t sighash_type) {
  if (spent_script.size() != 22 || spent_script[0] != 0x00 || spent_script[1] != 0x14)
    return base::fail(Error::NotP2wpkh);
  // OP_DUP OP_HASH160 <20 bytes> OP_EQUALVERIFY OP_CHECKSIG
  base::Bytes script_code{0x76, 0xa9, 0x14};
  // Skips the two bytes checked above, leaving the key hash; the finished script code is 3 + 20 +
  // 2 = 25 bytes.
  base::append(script_code, spent_script.subspan(2));
  script_code.push_back(0x88);
  script_code.push_back(0xac);
  return witness_v0_sighash(tx, input, script_code, value, sighash_type);
}

}  // namespace segwit_tx
