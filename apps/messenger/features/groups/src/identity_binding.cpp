/*
 * Ties a primary identity and a request identity together by having each sign the same bytes.
 * `own_identity_binding` makes the pair for this device and `identity_binding_verifies` checks
 * one; both go through `identity_binding_bytes`, so signer and verifier agree on the content.
 * `bound_partner` leads from either key to the other and checks no signatures, so a binding has to
 * be verified before it gets there.
 */
#include "messenger_app/groups/identity_binding.h"

#include <utility>

#include "base/canonical.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_store/device_keys.h"

namespace messenger_app::groups::v2 {

// Label and field order are part of what is signed: changing either makes existing signatures
// fail.
base::Bytes identity_binding_bytes(const IdentityPublicKey& primary,
                                   const IdentityPublicKey& request) {
  base::CanonicalWriter w;
  w.raw(kIdentityBindingLabel)
      .text(primary.ed25519_b64)
      .text(primary.curve25519_b64)
      .text(request.ed25519_b64)
      .text(request.curve25519_b64);
  return w.take();
}

bool identity_binding_verifies(const IdentityBinding& binding) {
  // One key in both roles could sign twice and pass as a pair, so it is refused.
  if (binding.primary.ed25519_b64 == binding.request.ed25519_b64) return false;
  const base::Bytes bytes = identity_binding_bytes(binding.primary, binding.request);
  // Both signatures are required, because one alone would let a key claim a partner that never
  // agreed.
  return messenger_crypto::verify_identity_signature(binding.primary.ed25519_b64, bytes,
                                                     binding.primary_signature)
             .has_value() &&
         messenger_crypto::verify_identity_signature(binding.request.ed25519_b64, bytes,
                                                     binding.request_signature)
             .has_value();
}

// A request identity is optional: no row or an undecodable blob gives nullopt, where
// `own_identity` fails with Crypto.
messaging::Result<std::optional<messenger_crypto::DeviceIdentity>> own_request_identity(
    messenger_store::EncryptedDb& db) {
  auto row = TRY(messenger_store::get_crypto_identity(db, messaging::kRequestSlot));
  if (!row) return std::optional<messenger_crypto::DeviceIdentity>();
  auto request = messenger_crypto::DeviceIdentity::deserialize(row->private_blob.view());
  if (!request) return std::optional<messenger_crypto::DeviceIdentity>();
  return std::optional<messenger_crypto::DeviceIdentity>(std::move(request).value());
}

messaging::Result<std::optional<IdentityBinding>> own_identity_binding(
    messenger_store::EncryptedDb& db) {
  auto request = TRY(own_request_identity(db));
  if (!request) return std::optional<IdentityBinding>();
  const messenger_crypto::DeviceIdentity primary = TRY(own_identity(db));
  IdentityBinding binding{.primary = primary.public_key(), .request = request->public_key()};
  const base::Bytes bytes = identity_binding_bytes(binding.primary, binding.request);
  binding.primary_signature = primary.sign(bytes);
  binding.request_signature = request->sign(bytes);
  return std::optional<IdentityBinding>(std::move(binding));
}

std::optional<IdentityPublicKey> bound_partner(const IdentityBinding& binding,
                                               const IdentityPublicKey& key) {
  // Compares whole identities, not just their Ed25519 parts.
  if (binding.primary == key) return binding.request;
  if (binding.request == key) return binding.primary;
  return std::nullopt;
}

}  // namespace messenger_app::groups::v2
