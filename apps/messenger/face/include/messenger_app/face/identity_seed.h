// IdentitySeed: an account's identity seed (32 bytes of entropy, which the user sees as a
// 24-word phrase) as the desktop holds it between the steps of making an identity. An opaque
// value: the Profiles family makes one (fresh, or of a typed phrase), says its phrase and makes
// profiles and checks from it; only the core's side reads its bytes. Held in a Secret: wiped when
// dropped, never printed, copied only by clone(). Used by one thread at a time. With it, the
// compartment an identity grown from it acts as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/secret.h"

namespace messenger_app::face {

inline constexpr size_t kIdentitySeedBytes = 32;

// The core's way into a seed; its own business, never defined in the face.
struct IdentitySeedBytes;

class IdentitySeed {
 public:
  // A seed of known bytes: what the core makes, and a test's fixed seed.
  explicit IdentitySeed(base::Secret<kIdentitySeedBytes> bytes) : bytes_(std::move(bytes)) {}

  IdentitySeed clone() const { return IdentitySeed(bytes_.clone()); }
  // The same seed, compared in constant time.
  bool operator==(const IdentitySeed& other) const { return bytes_ == other.bytes_; }

 private:
  friend struct IdentitySeedBytes;
  base::Secret<kIdentitySeedBytes> bytes_;
};

// The compartment a profile acts as: open, private, or ghost (a Vazovo identity). The order is
// the numbering.
enum class Compartment : uint8_t {
  Open,
  Private,
  Ghost,
};

}  // namespace messenger_app::face
