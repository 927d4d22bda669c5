// Fuzz target: merkleblock proofs as gateways send them, and block headers in wire and hex form.
// A proof that reads must verify and survive its JSON form; a header that decodes must encode
// back to the same bytes. Nothing may fault, whatever the counts and flag bits claim.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "messenger_registration/block_header.h"
#include "messenger_registration/merkleblock.h"

namespace mr = messenger_registration;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const base::ByteView bytes(data, size);
  // The matched leaf is one of the first hashes after the counts (one-byte count form).
  for (size_t k = 0; k < 8; ++k) {
    mr::proof::Hash32 txid{};
    const size_t at = 129 + 32 * k;
    if (size >= at + 32) std::memcpy(txid.data(), data + at, 32);
    const auto inclusion = mr::merkleblock::parse_inclusion(bytes, txid, 5);
    if (!inclusion) continue;
    if (!inclusion->verify_merkle() || inclusion->txid != txid) std::abort();
    const auto again = mr::proof::merkle_inclusion_from_json(mr::proof::to_json(*inclusion));
    if (!again || !(*again == *inclusion)) std::abort();
  }
  if (size >= mr::headerchain::kHeaderBytes) {
    const auto wire = bytes.first(mr::headerchain::kHeaderBytes);
    if (auto header = mr::headerchain::BlockHeader::from_wire(wire)) {
      const auto back = header->to_wire();
      if (std::memcmp(back.data(), wire.data(), wire.size()) != 0) std::abort();
    }
  }
  (void)mr::headerchain::BlockHeader::from_wire_hex(base::as_text(bytes));
  return 0;
}
