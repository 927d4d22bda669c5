// Transactions with segregated witnesses: the record, its consensus serialisation (with and
// without witnesses), a strict parser that reads exactly one transaction, the txid and the
// virtual size. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "segwit_tx/hash.h"

namespace segwit_tx {

enum class Error : uint8_t {
  Truncated,           // the bytes end inside the transaction
  TrailingBytes,       // bytes left over after one transaction
  NonCanonicalSize,    // a CompactSize not in its shortest form, or above the size limit
  CountTooLarge,       // a count larger than the remaining bytes could hold
  BadWitnessFlag,      // a witness marker without the flag 0x01
  SuperfluousWitness,  // the witness form with every witness empty
  HashText,            // a txid text that is not 64 hex digits
  InputIndex,          // an input index beyond the inputs
  NotP2wpkh,           // a spent script other than 0x00 0x14 followed by 20 bytes
};

std::string_view display(Error error);

struct OutPoint {
  Hash256 txid{};  // internal byte order (the reverse of the display text)
  uint32_t vout = 0;
};

struct TxIn {
  OutPoint prevout;
  base::Bytes script_sig;
  uint32_t sequence = 0xffffffffu;
  std::vector<base::Bytes> witness;
};

struct TxOut {
  uint64_t value = 0;
  base::Bytes script_pubkey;
};

struct Transaction {
  uint32_t version = 2;
  std::vector<TxIn> inputs;
  std::vector<TxOut> outputs;
  uint32_t lock_time = 0;

  bool has_witness() const;
};

void write_compact_size(base::Bytes& out, uint64_t value);

// With witnesses when any input has one; the form a node relays.
base::Bytes serialize(const Transaction& tx);
// The form the txid hashes.
base::Bytes serialize_without_witness(const Transaction& tx);

// Exactly one transaction and nothing after it. Coinbase transactions parse like any other.
base::Result<Transaction, Error> parse_transaction(base::ByteView bytes);

// The part of the serialisation a parse stopped in.
enum class TxField : uint8_t {
  Version,
  WitnessFlag,
  InputCount,
  Outpoint,
  ScriptSigLength,
  ScriptSig,
  Sequence,
  OutputCount,
  Value,
  ScriptPubKeyLength,
  ScriptPubKey,
  WitnessCount,  // also where a witness form with every witness empty is refused
  WitnessItemLength,
  WitnessItem,
  LockTime,  // also where bytes left over after it are refused
};

struct TxParseFailure {
  Error error;
  TxField field;
  bool operator==(const TxParseFailure&) const = default;
};

enum class TxRules : uint8_t {
  // parse_transaction's: sizes up to 2^25, counts the remaining bytes can hold, and no witness
  // form whose witnesses are all empty.
  Relay,
  // The serialisation's shape alone: every CompactSize shortest, every byte present.
  Shape,
};

// Parses like parse_transaction under `rules`, saying where it stopped; for callers that word
// each place on its own. Items are kept only as their bytes are read, so no count read from the
// input sizes an allocation.
base::Result<Transaction, TxParseFailure> parse_transaction_located(base::ByteView bytes,
                                                                    TxRules rules);

Hash256 txid(const Transaction& tx);
// Display order: the txid's bytes reversed, lower-case hex, as nodes and gateways print it.
std::string display_hex(const Hash256& hash);
// The inverse of display_hex; either letter case.
base::Result<Hash256, Error> parse_display_hash(std::string_view text);

// Weight units: three times the size without witnesses plus the full size.
size_t weight(const Transaction& tx);
// Virtual bytes: the weight divided by four, rounded up.
size_t vsize(const Transaction& tx);

}  // namespace segwit_tx
