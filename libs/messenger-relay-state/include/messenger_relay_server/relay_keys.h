// The relay's long-lived keys kept in the store's "relay_meta" table: the Ed25519 identity key,
// the X25519 onion key and the TLS transport key, each created on first use. The functions that
// take a RelayStore run under the store lock their caller holds; the others take it themselves.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "base/secret.h"
#include "core_crypto/device_pairing.h"
#include "core_crypto/signatures.h"
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server {

inline constexpr std::string_view kIdentityKeyMeta = "relay_identity_v1";
inline constexpr std::string_view kOnionKeyMeta = "onion_secret_v1";
inline constexpr std::string_view kTransportKeyMeta = "tls_key_v1";

// Nothing while the store cannot give or keep the key, and for a stored entry that is not 32
// bytes (left as it is). A fresh key is handed out only once it is stored.
std::optional<core_crypto::signatures::KeyPair> relay_identity_key(RelayStore& store);
// relay_identity_key that keeps the key once it has read it from the store, so that the routes
// that sign do not read and derive it per request. A key it has just created is not kept until
// it is read back: its write may still be rolled back with the writer's batch. Any thread.
std::function<std::optional<core_crypto::signatures::KeyPair>(RelayStore&)> kept_identity_key();
std::optional<core_crypto::device_pairing::PairingKey> relay_onion_key(RelayStore& store);

std::optional<core_crypto::signatures::KeyPair> relay_identity_keypair(const StoreHandle& store);
std::optional<std::array<uint8_t, 32>> relay_identity_pubkey(const StoreHandle& store);

// The PKCS#8 DER of the stable TLS key as stored (not parsed here); an absent or empty entry is
// replaced by a new P-256 key. Nothing when the store fails or the key cannot be made.
std::optional<base::SecretBytes> relay_transport_key_pkcs8(const StoreHandle& store);

}  // namespace messenger_relay_server
