/*
 * Finds the account's blinding key or makes one, trying the stored blob, then the identity seed,
 * then random bytes. Whatever is made is stored, so later calls take the first path and names made
 * from the key stay the same.
 */
#include "messenger_app/messaging/blinding_key.h"

#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {
constexpr std::string_view kLabel = "tavrin-msg:v1:blinding-key-compartment";
constexpr std::string_view kKey = "blinding_key";
}  // namespace

BlindingKey derive_blinding_key_from_seed(base::ByteView seed,
                                          messenger_vault::seed::Compartment compartment) {
  // The order of label, compartment name and seed is part of the derivation; changing it gives
  // other keys for the same seed.
  blake3::Digest digest = blake3::Hasher()
                              .update(base::as_bytes(kLabel))
                              .update(base::as_bytes(messenger_vault::seed::name(compartment)))
                              .update(seed)
                              .finalize();
  BlindingKey key = BlindingKey::from(digest);
  base::wipe(digest.data(), digest.size());
  return key;
}

messenger_vault::seed::Compartment blinding_compartment(messenger_store::EncryptedDb& db) {
  return registration::current_compartment(db);
}

messenger_store::Result<BlindingKey> load_or_create_blinding_key(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> stored = TRY(messenger_store::read_blob(db, kKey));
  // A blob of any other size counts as absent and is overwritten below.
  if (stored && stored->size() == kBlindingKeySize) {
    BlindingKey key = BlindingKey::from(*stored);
    base::wipe(stored->data(), stored->size());
    return key;
  }
  // A read error returns here instead of falling through to a random key.
  std::optional<base::Bytes> seed = TRY(messenger_store::read_blob(db, "identity_seed"));
  BlindingKey key;
  if (seed && seed->size() == 32) {
    key = derive_blinding_key_from_seed(*seed, blinding_compartment(db));
    base::wipe(seed->data(), seed->size());
  } else {
    core_crypto::random::generate_random_bytes(key.span());
  }
  // A random key cannot be made again, so it is not handed out unless it was stored.
  TRY(messenger_store::put_blob(db, kKey, key.view()));
  return key;
}

}  // namespace messenger_app::messaging
