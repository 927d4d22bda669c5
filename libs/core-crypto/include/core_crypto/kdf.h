// HKDF-SHA256 key derivation with an optional salt and a caller-chosen info, always 32 bytes out.
// Stateless; any thread. Derived keys are wiped when dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/secret.h"

namespace core_crypto::kdf {

inline constexpr size_t kDerivedKeySize = 32;

class DerivedKey {
 public:
  explicit DerivedKey(base::Secret<kDerivedKeySize>&& secret) : secret_(std::move(secret)) {}

  std::span<const uint8_t, kDerivedKeySize> view() const { return secret_.view(); }
  const base::Secret<kDerivedKeySize>& secret() const { return secret_; }

 private:
  base::Secret<kDerivedKeySize> secret_;
};

// HKDF-SHA256 (RFC 5869): extract with `salt` (32 zero bytes when absent), expand with `info`.
// Cannot fail; a failure inside the hash library stops the program with "HKDF expand failed".
DerivedKey derive_key_custom_info(base::ByteView input_key_material,
                                  std::optional<base::ByteView> salt, base::ByteView info);

}  // namespace core_crypto::kdf
