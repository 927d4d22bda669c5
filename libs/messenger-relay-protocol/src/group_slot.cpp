#include "messenger_relay_protocol/group_slot.h"

#include "base/canonical.h"

namespace messenger_relay_protocol::group_slot {

base::Bytes GroupSlotMessageV2::canonical_bytes() const {
  base::CanonicalWriter w;
  w.u16(v).text(slot_id).u64(seq).bytes(descriptor);
  return w.take();
}

namespace {
using core_crypto::signatures::kGroupSlotEnvelopeV2;
}  // namespace

void GroupSlotMessageV2::sign(const core_crypto::signatures::KeyPair& owner) {
  auto signature =
      owner.sign(base::as_bytes(kGroupSlotEnvelopeV2.label), core_crypto::signatures::kVersion,
                 kGroupSlotEnvelopeV2.purpose, canonical_bytes());
  const auto& bytes = signature.to_bytes();
  sig_owner.assign(bytes.begin(), bytes.end());
}

base::Result<void, core_crypto::signatures::SignatureError> GroupSlotMessageV2::verify(
    const core_crypto::signatures::PublicKey& owner) const {
  using core_crypto::signatures::kSignatureSize;
  if (sig_owner.size() != kSignatureSize) {
    return base::fail(core_crypto::signatures::SignatureError::InvalidSignature);
  }
  auto signature = core_crypto::signatures::Signature::from_bytes(
      std::span<const uint8_t, kSignatureSize>(sig_owner.data(), kSignatureSize));
  return owner.verify(base::as_bytes(kGroupSlotEnvelopeV2.label), core_crypto::signatures::kVersion,
                      kGroupSlotEnvelopeV2.purpose, canonical_bytes(), signature);
}

}  // namespace messenger_relay_protocol::group_slot
