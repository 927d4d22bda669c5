// Fuzz target: coinbase transactions as gateways hand them over, and the roster attestation in
// them. A coinbase that reads must give its attestation or a refusal other than a txid mismatch
// against its own txid; what the payment layer's stricter rules read, the shape rules read with
// the same txid. Nothing may fault or allocate for a count the bytes do not back.
#include <cstdint>
#include <cstdlib>

#include "base/bytes.h"
#include "messenger_registration/roster.h"
#include "segwit_tx/transaction.h"

namespace roster = messenger_registration::roster;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView bytes(data, size);
  const auto coinbase = roster::parse_coinbase(bytes);
  if (coinbase) {
    const auto attestation =
        roster::attestation_from_anchored_coinbase(bytes, coinbase->txid, false);
    if (!attestation &&
        attestation.error() ==
            "the coinbase bytes do not hash to the transaction the header walk proved") {
      std::abort();
    }
  }
  if (auto strict = segwit_tx::parse_transaction(bytes)) {
    if (!coinbase || coinbase->txid != segwit_tx::txid(*strict)) std::abort();
  }
  (void)roster::parse_trst_payload(bytes);
  size_t pos = 0;
  while (roster::read_varint(bytes, pos)) {
  }
  return 0;
}
