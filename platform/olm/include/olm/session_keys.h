// The three public keys that name an Olm session: the initiator's Curve25519 identity key, its
// base key, and the responder's one-time (or fallback) key. Plain value; any thread.
#pragma once

#include <string>

#include "olm/keys.h"

namespace olm {

struct SessionKeys {
  Curve25519PublicKey identity_key;
  Curve25519PublicKey base_key;
  Curve25519PublicKey one_time_key;

  // Unpadded base64 of SHA-256 over the three keys in this order; both ends get the same text.
  std::string session_id() const;
  bool operator==(const SessionKeys&) const = default;
};

}  // namespace olm
