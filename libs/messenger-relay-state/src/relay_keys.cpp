/*
 * Reads the relay's identity, onion and transport keys from the store's metadata, making and
 * storing each one when none is there yet. The identity and onion keys share one template that
 * differs only in how the 32 secret bytes are made and turned into a key; the transport key is
 * PKCS#8 of varying length and has its own path. An empty result means that no key could be read,
 * made or stored. A new key is returned only after its write succeeded.
 */
#include "messenger_relay_server/relay_keys.h"

#include <memory>
#include <mutex>

#include "core_crypto/random.h"
#include "messenger_relay_server/tls_identity.h"

namespace messenger_relay_server {

namespace {

using core_crypto::device_pairing::PairingKey;
using core_crypto::signatures::KeyPair;

constexpr size_t kSeedSize = 32;

// The stored 32 secret bytes under `name`, or new ones from `fresh` once they are stored;
// `created`, when given, tells which.
template <class Key, class Rebuild, class Fresh>
std::optional<Key> load_or_create(RelayStore& store, std::string_view name, Rebuild rebuild,
                                  Fresh fresh, bool* created = nullptr) {
  auto stored = store.get_meta(name);
  // The outer optional is empty when the read itself failed, the inner one when nothing is stored
  // under the name. Only the second case may go on to make a key, or a failed read would replace
  // an existing one.
  if (!stored) return std::nullopt;
  if (*stored) {
    // A value of another size is refused and left in place, not overwritten with a new key.
    if ((*stored)->size() != kSeedSize) return std::nullopt;
    base::Secret<kSeedSize> secret = base::Secret<kSeedSize>::from(**stored);
    base::wipe((*stored)->data(), (*stored)->size());
    return rebuild(secret);
  }
  base::Secret<kSeedSize> secret = fresh();
  if (!store.put_meta(name, secret.view())) return std::nullopt;
  if (created != nullptr) *created = true;
  return rebuild(secret);
}

std::optional<KeyPair> load_or_create_identity(RelayStore& store, bool* created) {
  return load_or_create<KeyPair>(
      store, kIdentityKeyMeta,
      [](const base::Secret<kSeedSize>& seed) { return KeyPair::from_bytes(seed.view()); },
      [] {
        base::Secret<kSeedSize> seed;
        core_crypto::random::generate_random_bytes(seed.span());
        return seed;
      },
      created);
}

}  // namespace

std::optional<KeyPair> relay_identity_key(RelayStore& store) {
  return load_or_create_identity(store, nullptr);
}

// The kept key sits behind a shared pointer, so copies of the returned function share one mutex
// and one key. A key made by the call itself is not kept: a later call reads it back from the
// store and keeps that one.
std::function<std::optional<KeyPair>(RelayStore&)> kept_identity_key() {
  struct Kept {
    std::mutex mutex;
    std::optional<KeyPair> key;  // mutex
  };
  return [kept = std::make_shared<Kept>()](RelayStore& store) -> std::optional<KeyPair> {
    {
      std::lock_guard lock(kept->mutex);
      if (kept->key) return kept->key->clone();
    }
    bool created = false;
    auto key = load_or_create_identity(store, &created);
    if (key && !created) {
      std::lock_guard lock(kept->mutex);
      kept->key = key->clone();
    }
    return key;
  };
}

std::optional<PairingKey> relay_onion_key(RelayStore& store) {
  return load_or_create<PairingKey>(
      store, kOnionKeyMeta,
      [](const base::Secret<kSeedSize>& secret) {
        return PairingKey::from_secret_bytes(secret.view());
      },
      [] { return PairingKey::generate().secret().clone(); });
}

std::optional<KeyPair> relay_identity_keypair(const StoreHandle& store) {
  return store->locked([](RelayStore& locked) { return relay_identity_key(locked); });
}

std::optional<std::array<uint8_t, 32>> relay_identity_pubkey(const StoreHandle& store) {
  auto key = relay_identity_keypair(store);
  if (!key) return std::nullopt;
  return key->public_key_bytes();
}

std::optional<base::SecretBytes> relay_transport_key_pkcs8(const StoreHandle& store) {
  return store->locked([](RelayStore& locked) -> std::optional<base::SecretBytes> {
    auto stored = locked.get_meta(kTransportKeyMeta);
    if (!stored) return std::nullopt;
    // An empty value counts as no key here and is replaced, while the 32-byte keys above refuse it
    // for its size.
    if (*stored && !(*stored)->empty()) {
      base::SecretBytes key((**stored));
      base::wipe((*stored)->data(), (*stored)->size());
      return key;
    }
    auto fresh = tls_identity::generate_key_pkcs8();
    if (!fresh) return std::nullopt;
    if (!locked.put_meta(kTransportKeyMeta, fresh->view())) return std::nullopt;
    return std::move(fresh).value();
  });
}

}  // namespace messenger_relay_server
