/*
 * Extracts the Curve25519 key from an identity blob, trying a bare identity record first and a
 * relay prekey bundle second, so that two blobs in different forms compare equal when they carry
 * the same key.
 */
#include "messenger_app/messaging/pinned_identity.h"

#include <algorithm>

#include "json/codec.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/prekey_bundle.h"

namespace messenger_app::messaging {

std::optional<std::string> pinned_curve_from_blob(base::ByteView blob) {
  if (auto identity = wire_json::from_json<messenger_crypto::IdentityPublicKey>(blob);
      identity && !identity->curve25519_b64.empty()) {
    return std::move(identity->curve25519_b64);
  }
  // An identity that parses but has an empty key falls through to here as well.
  if (auto bundle = messenger_crypto::PrekeyBundle::from_relay(blob);
      bundle && !bundle->identity.curve25519_b64.empty()) {
    return std::move(bundle->identity.curve25519_b64);
  }
  return std::nullopt;
}

bool same_pinned_identity(base::ByteView a, base::ByteView b) {
  // Identical bytes match even when neither form can be read.
  if (std::ranges::equal(a, b)) return true;
  auto left = pinned_curve_from_blob(a);
  if (!left) return false;
  auto right = pinned_curve_from_blob(b);
  return right && *left == *right;
}

}  // namespace messenger_app::messaging
