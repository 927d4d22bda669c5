#include "segwit_tx/ecdsa.h"

#include <secp256k1.h>
#include <sys/random.h>

#include "base/result.h"

namespace segwit_tx {
namespace {

// One context for the process, randomised once against side channels; read-only afterwards.
const secp256k1_context* context() {
  static const secp256k1_context* const ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    std::array<uint8_t, 32> seed{};
    if (getrandom(seed.data(), seed.size(), 0) != static_cast<ssize_t>(seed.size()) ||
        !secp256k1_context_randomize(c, seed.data()))
      base::fatal("segwit_tx: cannot randomise the secp256k1 context");
    base::wipe(seed.data(), seed.size());
    return c;
  }();
  return ctx;
}

}  // namespace

std::optional<base::Bytes> ecdsa_sign_der(const base::Secret<32>& private_key,
                                          const Hash256& digest) {
  secp256k1_ecdsa_signature signature;
  // The default nonce function is RFC 6979; the result is already in low-S form.
  if (!secp256k1_ecdsa_sign(context(), &signature, digest.data(), private_key.data(), nullptr,
                            nullptr))
    return std::nullopt;
  base::Bytes der(72);
  size_t length = der.size();
  secp256k1_ecdsa_signature_serialize_der(context(), der.data(), &length, &signature);
  der.resize(length);
  return der;
}

bool ecdsa_verify_der(base::ByteView signature, base::ByteView public_key, const Hash256& digest) {
  secp256k1_ecdsa_signature parsed;
  secp256k1_pubkey key;
  if (!secp256k1_ecdsa_signature_parse_der(context(), &parsed, signature.data(), signature.size()))
    return false;
  if (!secp256k1_ec_pubkey_parse(context(), &key, public_key.data(), public_key.size()))
    return false;
  // Verification refuses a high-S signature.
  return secp256k1_ecdsa_verify(context(), &parsed, digest.data(), &key) == 1;
}

std::optional<std::array<uint8_t, 33>> compressed_public_key(base::ByteView public_key) {
  secp256k1_pubkey key;
  if (!secp256k1_ec_pubkey_parse(context(), &key, public_key.data(), public_key.size()))
    return std::nullopt;
  std::array<uint8_t, 33> out{};
  size_t length = out.size();
  secp256k1_ec_pubkey_serialize(context(), out.data(), &length, &key, SECP256K1_EC_COMPRESSED);
  return out;
}

}  // namespace segwit_tx
