/*
 * Gives this device its signing key pair, derived anew on each call from a 32-byte seed, the only
 * part that is stored. device_identity and the functions built on it create the seed when it is
 * missing, while stored_device_pubkey and device_fp_hex_if_any only read.
 */
#include "messenger_app/registration/device_identity.h"

#include "base/encoding.h"
#include "base/secret.h"
#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

using core_crypto::signatures::KeyPair;
using DeviceSeed = base::Secret<32>;

constexpr std::string_view kDeviceIdentityLabel = "tavrin-msg:v1:device-identity";

// The same seed and label give the same key, so changing the label would change the identity of
// every existing device. The derived secret is wiped once the key pair is built.
KeyPair key_of(const DeviceSeed& seed) {
  blake3::Digest secret =
      blake3::Hasher().update(base::as_bytes(kDeviceIdentityLabel)).update(seed.view()).finalize();
  KeyPair key = KeyPair::from_bytes(secret);
  base::wipe(secret.data(), secret.size());
  return key;
}

// The stored seed when it holds exactly 32 bytes; nothing for a missing or malformed one.
messenger_store::Result<std::optional<DeviceSeed>> read_seed(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> stored = TRY(messenger_store::read_blob(db, kDeviceSeedKey));
  std::optional<DeviceSeed> seed;
  // A value of another length counts as missing, so device_identity replaces it with a new seed; a
  // failed read is passed on as an error and does not lead to a new one.
  if (stored && stored->size() == DeviceSeed::kSize) seed = DeviceSeed::from(*stored);
  if (stored) base::wipe(stored->data(), stored->size());
  return seed;
}

}  // namespace

messenger_store::Result<KeyPair> device_identity(messenger_store::EncryptedDb& db) {
  auto create = [&]() -> messenger_store::Result<DeviceSeed> {
    DeviceSeed seed;
    core_crypto::random::generate_random_bytes(seed.span());
    // Stored before it is returned, so no key is handed out whose seed could not be saved.
    TRY(messenger_store::put_blob(db, kDeviceSeedKey, seed.view()));
    return seed;
  };
  DeviceSeed seed = TRY(messenger_store::create_once(db, [&] { return read_seed(db); }, create));
  return key_of(seed);
}

messenger_store::Result<DevicePublicKey> device_pubkey(messenger_store::EncryptedDb& db) {
  return TRY(device_identity(db)).public_key_bytes();
}

messenger_store::Result<std::string> device_fp_hex(messenger_store::EncryptedDb& db) {
  return base::to_hex(TRY(device_pubkey(db)));
}

// A failed read and an absent seed both give nothing, and neither creates a device identity.
std::optional<DevicePublicKey> stored_device_pubkey(messenger_store::EncryptedDb& db) {
  auto seed = read_seed(db);
  if (!seed || !*seed) return std::nullopt;
  return key_of(**seed).public_key_bytes();
}

std::optional<std::string> device_fp_hex_if_any(messenger_store::EncryptedDb& db) {
  std::optional<DevicePublicKey> key = stored_device_pubkey(db);
  if (!key) return std::nullopt;
  return base::to_hex(*key);
}

}  // namespace messenger_app::registration
