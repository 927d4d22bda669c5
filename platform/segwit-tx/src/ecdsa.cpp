/*
 * Converts between byte strings and libsecp256k1's opaque objects: each function fills a local
 * signature or key, then serialises it or verifies with it, using the shared context throughout.
 * Input that does not parse ends in nullopt or false before the later calls can touch an unfilled
 * object.
 */
#include "segwit_tx/ecdsa.h"

#include "base/result.h"
#include "secp256k1_shared/context.h"

namespace segwit_tx {

std::optional<base::Bytes> ecdsa_sign_der(const base::Secret<32>& private_key,
                                          const Hash256& digest) {
  secp256k1_ecdsa_signature signature;
  // The default nonce function is RFC 6979; the result is already in low-S form.
  if (!secp256k1_ecdsa_sign(secp256k1_shared::context(), &signature, digest.data(),
                            private_key.data(), nullptr, nullptr))
    return std::nullopt;
  // 72 is enough: 6 bytes of DER framing and two integers of at most 33 bytes, the 33rd being a
  // zero that keeps a high first bit from reading as negative.
  base::Bytes der(72);
  // Capacity going in, bytes written coming out; the buffer is then cut to it.
  size_t length = der.size();
  secp256k1_ecdsa_signature_serialize_der(secp256k1_shared::context(), der.data(), &length,
                                          &signature);
  der.resize(length);
  return der;
}

bool ecdsa_verify_der(base::ByteView signature, base::ByteView public_key, const Hash256& digest) {
  secp256k1_ecdsa_signature parsed;
  secp256k1_pubkey key;
  if (!secp256k1_ecdsa_signature_parse_der(secp256k1_shared::context(), &parsed, signature.data(),
                                           signature.size()))
    return false;
  if (!secp256k1_ec_pubkey_parse(secp256k1_shared::context(), &key, public_key.data(),
                                 public_key.size()))
    return false;
  // Verification refuses a high-S signature.
  return secp256k1_ecdsa_verify(secp256k1_shared::context(), &parsed, digest.data(), &key) == 1;
}

std::optional<std::array<uint8_t, 33>> compressed_public_key(base::ByteView public_key) {
  secp256k1_pubkey key;
  if (!secp256k1_ec_pubkey_parse(secp256k1_shared::context(), &key, public_key.data(),
                                 public_key.size()))
    return std::nullopt;
  // One parity byte and the 32-byte x-coordinate.
  std::array<uint8_t, 33> out{};
  size_t length = out.size();
  secp256k1_ec_pubkey_serialize(secp256k1_shared::context(), out.data(), &length, &key,
                                SECP256K1_EC_COMPRESSED);
  return out;
}

}  // namespace segwit_tx
