/*
 * Writes and reads the transaction format and derives the txid, weight and virtual size from the
 * written bytes. One writer produces both forms, switched by a flag. Parsing goes through a Reader
 * that consumes a view from the front, while parse_into records the field in progress so that a
 * failure can name its place; the two public parsers differ only in the rules and the error they
 * report. TRY returns from the enclosing function on the first failure.
 */
#include "segwit_tx/transaction.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/little_endian.h"

namespace segwit_tx {
namespace {

// The largest CompactSize a transaction may carry.
constexpr uint64_t kMaxSize = 0x02000000;

void write_bytes(base::Bytes& out, base::ByteView bytes) {
  write_compact_size(out, bytes.size());
  base::append(out, bytes);
}

// The flag adds two things, the marker and flag after the version and the witness stacks before
// the lock time; everything else is identical in both forms.
void write_body(base::Bytes& out, const Transaction& tx, bool with_witness) {
  base::append_le<uint32_t>(out, tx.version);
  if (with_witness) {
    // The marker stands where the input count would be, so a parser sees a count of zero first.
    out.push_back(0x00);
    out.push_back(0x01);
  }
  write_compact_size(out, tx.inputs.size());
  for (const auto& in : tx.inputs) {
    base::append(out, in.prevout.txid);
    base::append_le<uint32_t>(out, in.prevout.vout);
    write_bytes(out, in.script_sig);
    base::append_le<uint32_t>(out, in.sequence);
  }
  write_compact_size(out, tx.outputs.size());
  for (const auto& o : tx.outputs) {
    base::append_le<uint64_t>(out, o.value);
    write_bytes(out, o.script_pubkey);
  }
  if (with_witness) {
    // No total is written: there is one stack per input, in input order, and an input without a
    // witness still writes a zero count.
    for (const auto& in : tx.inputs) {
      write_compact_size(out, in.witness.size());
      for (const auto& item : in.witness) write_bytes(out, item);
    }
  }
  base::append_le<uint32_t>(out, tx.lock_time);
}

// Reads little-endian fields, never past the end.
class Reader {
 public:
  Reader(base::ByteView bytes, TxRules rules) : bytes_(bytes), rules_(rules) {}

  size_t remaining() const { return bytes_.size(); }

  base::Result<uint8_t, Error> u8() {
    if (bytes_.empty()) return base::fail(Error::Truncated);
    const uint8_t v = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return v;
  }
  // `width` is at most 8. The bytes 01 02 give 0x0201; the view moves on only after a successful
  // read.
  base::Result<uint64_t, Error> le(size_t width) {
    if (bytes_.size() < width) return base::fail(Error::Truncated);
    uint64_t v = 0;
    // Widened before the shift, since an int could not hold shifts of up to 56 bits.
    for (size_t i = 0; i < width; ++i) v |= uint64_t{bytes_[i]} << (8 * i);
    bytes_ = bytes_.subspan(width);
    return v;
  }
  base::Result<uint32_t, Error> u32() { return static_cast<uint32_t>(TRY(le(4))); }
  base::Result<uint64_t, Error> compact_size() {
    const uint8_t first = TRY(u8());
    uint64_t v = first;
    // The smallest value that needs the prefix just read. fd fc 00 carries 252, which fits in a
    // single byte, so it is refused; fd fd 00 carries 253 and passes.
    uint64_t least = 0;
    if (first == 0xfd) {
      v = TRY(le(2));
      least = 0xfd;
    } else if (first == 0xfe) {
      v = TRY(le(4));
      least = 0x10000;
    } else if (first == 0xff) {
      v = TRY(le(8));
      least = 0x100000000;
    }
    if (v < least) return base::fail(Error::NonCanonicalSize);
    if (rules_ == TxRules::Relay && v > kMaxSize) return base::fail(Error::NonCanonicalSize);
    return v;
  }
  // A count of items of at least `least_item` bytes each. Under the shape rules any count is
  // read; the items then run out of bytes. Nothing is allocated for a count either way.
  base::Result<uint64_t, Error> count(size_t least_item) {
    const uint64_t n = TRY(compact_size());
    // Dividing avoids the overflow that n * least_item could have. With 100 bytes left, 100 / 41
    // allows two inputs and refuses three.
    if (rules_ == TxRules::Relay && n > remaining() / least_item) {
      return base::fail(Error::CountTooLarge);
    }
    return n;
  }
  base::Result<base::Bytes, Error> take(uint64_t n) {
    // Must come before any use of n as an offset: under the shape rules it can be any 64-bit
    // value.
    if (n > remaining()) return base::fail(Error::Truncated);
    base::Bytes out(bytes_.begin(), bytes_.begin() + n);
    bytes_ = bytes_.subspan(n);
    return out;
  }
  base::Result<Hash256, Error> hash() {
    if (bytes_.size() < 32) return base::fail(Error::Truncated);
    Hash256 out;
    std::copy_n(bytes_.begin(), 32, out.begin());
    bytes_ = bytes_.subspan(32);
    return out;
  }

 private:
  base::ByteView bytes_;
  TxRules rules_;
};

// Smallest encodings: an input is 41 bytes, an output 9, a witness item 1.
constexpr size_t kLeastInput = 41;
// An input is 32 + 4 for the outpoint, 1 for an empty script's length and 4 for the sequence; an
// output is 8 for the value and 1 for the length; an empty witness item is its length byte.
constexpr size_t kLeastOutput = 9;
constexpr size_t kLeastItem = 1;

}  // namespace

std::string_view display(Error error) {
  switch (error) {
    case Error::Truncated:
      return "transaction is truncated";
    case Error::TrailingBytes:
      return "bytes left over after the transaction";
    case Error::NonCanonicalSize:
      return "non-canonical or oversized CompactSize";
    case Error::CountTooLarge:
      return "count exceeds the remaining bytes";
    case Error::BadWitnessFlag:
      return "witness marker without flag 0x01";
    case Error::SuperfluousWitness:
      return "witness form with every witness empty";
    case Error::HashText:
      return "txid must be 64 hex digits";
    case Error::InputIndex:
      return "input index out of range";
    case Error::NotP2wpkh:
      return "spent script is not P2WPKH";
  }
  // Reached only by a value outside the enum. With no default case, a compiler can warn when a new
  // error lacks its text.
  return "unknown transaction error";
}

bool Transaction::has_witness() const {
  return std::any_of(inputs.begin(), inputs.end(),
                     [](const TxIn& in) { return !in.witness.empty(); });
}

// Picks the shortest form, the only one compact_size() accepts: 252 is the byte fc, 253 is fd fd
// 00, and 65536 is fe 00 00 01 00.
void write_compact_size(base::Bytes& out, uint64_t value) {
  if (value < 0xfd) {
    out.push_back(static_cast<uint8_t>(value));
    return;
  }
  const int width = value <= 0xffff ? 2 : value <= 0xffffffff ? 4 : 8;
  out.push_back(width == 2 ? 0xfd : width == 4 ? 0xfe : 0xff);
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

base::Bytes serialize(const Transaction& tx) {
  base::Bytes out;
  // With no witness on any input this gives the same bytes as serialize_without_witness.
  write_body(out, tx, tx.has_witness());
  return out;
}

base::Bytes serialize_without_witness(const Transaction& tx) {
  base::Bytes out;
  write_body(out, tx, false);
  return out;
}

namespace {

// Parses into `tx`, keeping in `at` the field being read, so that a failure can say where.
base::Result<void, Error> parse_into(base::ByteView bytes, TxRules rules, Transaction& tx,
                                     TxField& at) {
  Reader r(bytes, rules);
  // A length prefix at `length_field` and the bytes it announces at `data_field`.
  auto prefixed = [&](TxField length_field,
                      TxField data_field) -> base::Result<base::Bytes, Error> {
    // `at` has to be set before each read, because TRY leaves at once and the caller reports
    // whatever it holds then.
    at = length_field;
    const uint64_t n = TRY(r.compact_size());
    at = data_field;
    return r.take(n);
  };
  at = TxField::Version;
  tx.version = TRY(r.u32());
  at = TxField::InputCount;
  uint64_t input_count = TRY(r.count(kLeastInput));
  bool with_witness = false;
  if (input_count == 0) {
    // An empty input list is the witness marker; the flag must follow.
    at = TxField::WitnessFlag;
    // A transaction serialised with no inputs is therefore read as a witness form too, its output
    // count taken for the flag.
    if (TRY(r.u8()) != 0x01) return base::fail(Error::BadWitnessFlag);
    with_witness = true;
    at = TxField::InputCount;
    // Zero here is a real empty list. The shape rules accept it; the relay rules refuse it below,
    // as no input can hold a witness.
    input_count = TRY(r.count(kLeastInput));
  }
  for (uint64_t i = 0; i < input_count; ++i) {
    TxIn in;
    at = TxField::Outpoint;
    in.prevout.txid = TRY(r.hash());
    in.prevout.vout = TRY(r.u32());
    in.script_sig = TRY(prefixed(TxField::ScriptSigLength, TxField::ScriptSig));
    at = TxField::Sequence;
    in.sequence = TRY(r.u32());
    tx.inputs.push_back(std::move(in));
  }
  at = TxField::OutputCount;
  const uint64_t output_count = TRY(r.count(kLeastOutput));
  for (uint64_t i = 0; i < output_count; ++i) {
    TxOut o;
    at = TxField::Value;
    o.value = TRY(r.le(8));
    o.script_pubkey = TRY(prefixed(TxField::ScriptPubKeyLength, TxField::ScriptPubKey));
    tx.outputs.push_back(std::move(o));
  }
  if (with_witness) {
    for (auto& in : tx.inputs) {
      at = TxField::WitnessCount;
      const uint64_t items = TRY(r.count(kLeastItem));
      for (uint64_t i = 0; i < items; ++i) {
        in.witness.push_back(TRY(prefixed(TxField::WitnessItemLength, TxField::WitnessItem)));
      }
    }
    // Set again because the loop may have ended on an item, or not run at all when there are no
    // inputs.
    at = TxField::WitnessCount;
    if (rules == TxRules::Relay && !tx.has_witness()) {
      return base::fail(Error::SuperfluousWitness);
    }
  }
  at = TxField::LockTime;
  tx.lock_time = TRY(r.u32());
  // `at` is still LockTime, which is where leftover bytes are reported.
  if (r.remaining() != 0) return base::fail(Error::TrailingBytes);
  return base::ok();
}

}  // namespace

base::Result<Transaction, TxParseFailure> parse_transaction_located(base::ByteView bytes,
                                                                    TxRules rules) {
  Transaction tx;
  TxField at = TxField::Version;
  // `tx` is filled in place; on failure the partly read transaction is dropped and only the error
  // and field go back.
  if (auto parsed = parse_into(bytes, rules, tx, at); !parsed) {
    return base::fail(TxParseFailure{parsed.error(), at});
  }
  return tx;
}

base::Result<Transaction, Error> parse_transaction(base::ByteView bytes) {
  auto tx = parse_transaction_located(bytes, TxRules::Relay);
  if (!tx) return base::fail(tx.error().error);
  return std::move(tx).value();
}

// Witness data is left out, so adding or changing a witness does not alter the txid.
Hash256 txid(const Transaction& tx) { return sha256d(serialize_without_witness(tx)); }

std::string display_hex(const Hash256& hash) {
  Hash256 reversed;
  std::reverse_copy(hash.begin(), hash.end(), reversed.begin());
  return base::to_hex(reversed);
}

base::Result<Hash256, Error> parse_display_hash(std::string_view text) {
  auto bytes = base::from_hex_fixed<32>(text);
  if (!bytes) return base::fail(Error::HashText);
  Hash256 out;
  std::reverse_copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

size_t weight(const Transaction& tx) {
  // Without witnesses both sizes are equal and the weight is four times the size. Both forms are
  // serialised in full on every call.
  return 3 * serialize_without_witness(tx).size() + serialize(tx).size();
}

// Adding 3 rounds the division up: weight 561 gives 564 / 4 = 141, while 560 gives 140.
size_t vsize(const Transaction& tx) { return (weight(tx) + 3) / 4; }

}  // namespace segwit_tx
