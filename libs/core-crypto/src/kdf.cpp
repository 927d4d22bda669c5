/*
 * Wraps HKDF-SHA256 as the derivation of one typed 32-byte key; an absent salt means 32 zero
 * bytes.
 */
#include "core_crypto/kdf.h"

#include "hkdf.h"

namespace core_crypto::kdf {

DerivedKey derive_key_custom_info(base::ByteView input_key_material,
                                  std::optional<base::ByteView> salt, base::ByteView info) {
  base::Secret<kDerivedKeySize> out;
  detail::hkdf_sha256(input_key_material, salt, info, out.span(), "HKDF expand failed");
  return DerivedKey(std::move(out));
}

}  // namespace core_crypto::kdf
