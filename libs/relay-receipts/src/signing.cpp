/*
 * Signs and verifies canonical bytes under a purpose's label and number, so a signature made for
 * one purpose does not verify for another.
 */
#include "signing.h"

#include <algorithm>

namespace relay_receipts::detail {

namespace sig = core_crypto::signatures;

base::Bytes sign_canonical(const sig::SignaturePurpose& purpose, const sig::KeyPair& relay,
                           base::ByteView canonical) {
  auto signature =
      relay.sign(base::as_bytes(purpose.label), sig::kVersion, purpose.purpose, canonical);
  const auto& bytes = signature.to_bytes();
  return {bytes.begin(), bytes.end()};
}

bool verify_canonical(const sig::SignaturePurpose& purpose, const sig::PublicKey& relay,
                      base::ByteView relay_pubkey, base::ByteView sig, base::ByteView canonical) {
  const auto& key = relay.to_bytes();
  // The size test must come before first<>(), which requires a view of at least that many bytes.
  // An empty or shortened signature therefore ends here.
  if (!std::ranges::equal(relay_pubkey, key) || sig.size() != sig::kSignatureSize) return false;
  auto signature = sig::Signature::from_bytes(sig.first<sig::kSignatureSize>());
  return relay
      .verify(base::as_bytes(purpose.label), sig::kVersion, purpose.purpose, canonical, signature)
      .has_value();
}

}  // namespace relay_receipts::detail
