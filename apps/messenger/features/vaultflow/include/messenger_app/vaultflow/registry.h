// The registry key that seals the profile registry file "profiles.json" of a state root, kept
// in the OS keyring (or, when the keyring cannot hold it, in "registry.key.json"), and the
// TVRNREG1 container it seals with. Free functions; any thread. Two program instances sharing
// one state root are not coordinated.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/vaultflow/keystore.h"
#include "messenger_app/vaultflow/profile_meta.h"

namespace messenger_app::vaultflow {

inline constexpr std::string_view kRegistryKeyFile = "registry.key.json";
inline constexpr std::string_view kRegistryMagic = "TVRNREG1";
inline constexpr std::string_view kRegistryAad = "tavrin-registry:v1";
using RegistryKey = base::Secret<32>;

// The record in "registry.key.json".
struct RegistryKeyMeta {
  static constexpr std::string_view kJsonName = "RegistryKeyMeta";

  std::string key_id;  // keyring account name
  bool key_in_keyring = false;
  std::optional<base::SecretBytes> device_key_hex;  // the key when it is not in the keyring

  template <class V>
  void fields(V& v) {
    v("key_id", key_id);
    v("key_in_keyring", key_in_keyring);
    v("device_key_hex", device_key_hex, SecretTextForm{});
  }
};

// The registry key of the state root `dir`, loaded or, when "registry.key.json" is missing or
// names no key, created. Nothing when the recorded key cannot be had (the keyring no longer
// yields it, a malformed key text, a file that exists but cannot be read or parsed) and when
// a new key could not be recorded: a key is never handed out that a later call would not
// find again, and a key file is never replaced unless it names no key.
std::optional<RegistryKey> registry_key(keystore::Keystore& keystore,
                                        const std::filesystem::path& dir);

// True when the bytes begin with "TVRNREG1".
bool registry_is_sealed(base::ByteView bytes);

// "TVRNREG1" | 24-byte nonce | XChaCha20-Poly1305 of the plaintext (associated data
// "tavrin-registry:v1").
base::Bytes seal_registry(const RegistryKey& key, base::ByteView plaintext);

// The plaintext, or nothing for a short, foreign or damaged file or another key.
std::optional<base::Bytes> open_registry(const RegistryKey& key, base::ByteView sealed);

// The plaintext sealed under the registry key of `dir`; nothing when there is no key.
std::optional<base::Bytes> seal_registry_for_write(keystore::Keystore& keystore,
                                                   const std::filesystem::path& dir,
                                                   base::ByteView plaintext);

}  // namespace messenger_app::vaultflow
