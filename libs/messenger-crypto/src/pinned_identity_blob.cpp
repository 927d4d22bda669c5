/*
 * Finds a peer's pinned key in a blob that may be a bare identity or a whole published header,
 * trying the identity form first.
 */
#include "messenger_crypto/pinned_identity_blob.h"

#include "json/codec.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_crypto/prekey_bundle.h"

namespace messenger_crypto {
namespace {

// from_relay() also verifies an envelope key if the header has one, so a header whose envelope key
// fails yields nothing.
std::optional<std::string> header_key(base::ByteView blob, std::string IdentityPublicKey::*key) {
  auto bundle = PrekeyBundle::from_relay(blob);
  if (!bundle || (bundle->identity.*key).empty()) return std::nullopt;
  return std::move(bundle->identity.*key);
}

}  // namespace

std::optional<std::string> pinned_curve_from_blob(base::ByteView blob) {
  if (auto identity = wire_json::from_json<IdentityPublicKey>(blob);
      identity && !identity->curve25519_b64.empty()) {
    return std::move(identity->curve25519_b64);
  }
  return header_key(blob, &IdentityPublicKey::curve25519_b64);
}

std::optional<std::string> pinned_ed25519_from_blob(base::ByteView blob) {
  if (auto identity = wire_json::from_json<IdentityPublicKey>(blob)) {
    // An identity taken from a pre-key message has an empty Ed25519 text, which counts as no
    // pinned key.
    if (identity->ed25519_b64.empty()) return std::nullopt;
    return std::move(identity->ed25519_b64);
  }
  return header_key(blob, &IdentityPublicKey::ed25519_b64);
}

}  // namespace messenger_crypto
