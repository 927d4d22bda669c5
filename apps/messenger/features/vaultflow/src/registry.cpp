/*
 * Seals the registry under a random key of its own. The key sits in the keystore or, when that
 * cannot hold it, as hex in a private record file, and that file always says which. Sealing for a
 * write looks the key up first and creates it on first use; opening takes a key the caller already
 * has.
 */
#include "messenger_app/vaultflow/registry.h"

#include <cerrno>

#include "base/encoding.h"
#include "core_crypto/aead.h"
#include "core_crypto/random.h"
#include "hex_key.h"
#include "json/pretty.h"
#include "messenger_app/vaultflow/private_file.h"

namespace messenger_app::vaultflow {

namespace {

constexpr size_t kNonceSize = core_crypto::aead::kNonceSize;
// Sealed layout: magic, nonce, then ciphertext; the ciphertext starts at this offset.
constexpr size_t kHeaderSize = kRegistryMagic.size() + kNonceSize;

std::optional<RegistryKey> create_registry_key(keystore::Keystore& keystore,
                                               const std::filesystem::path& dir) {
  RegistryKey key;
  core_crypto::random::generate_random_bytes(key.span());
  uint8_t id[16];
  core_crypto::random::generate_random_bytes(id);

  RegistryKeyMeta meta;
  // A random id serves as the keystore account, so a new key never overwrites an earlier one's
  // entry.
  meta.key_id = to_hex(id);
  meta.key_in_keyring = keystore::store_verified(keystore, meta.key_id, key.view()) ==
                        keystore::KeyringStoreOutcome::StoreVerified;
  // Reached when the keystore is disabled, refuses the write or returns other bytes; the key then
  // goes into the record itself.
  if (!meta.key_in_keyring) {
    std::string hex = to_hex(key.view());
    meta.device_key_hex = base::SecretBytes(base::as_bytes(hex));
    base::wipe(hex.data(), hex.size());
  }
  std::string compact = wire_json::to_json(meta);
  std::string text = wire_json::indent(compact);
  base::wipe(compact.data(), compact.size());
  auto written = write_private_file(dir / kRegistryKeyFile, base::as_bytes(text));
  base::wipe(text.data(), text.size());
  if (!written) {
    // Unrecorded, the key could not be found again: whatever it sealed would be lost.
    if (meta.key_in_keyring) keystore::delete_entry(keystore, meta.key_id);
    return std::nullopt;
  }
  restrict_to_owner(dir / kRegistryKeyFile);
  return key;
}

}  // namespace

std::optional<RegistryKey> registry_key(keystore::Keystore& keystore,
                                        const std::filesystem::path& dir) {
  auto content = read_private_file(dir / kRegistryKeyFile);
  if (!content) {
    // Only a missing record leads to a new key. On any other error, such as denied permission, a
    // record may still exist, and replacing it would lose the key to a registry already sealed.
    if (content.error() != std::errc::no_such_file_or_directory) return std::nullopt;
    return create_registry_key(keystore, dir);
  }
  auto meta = wire_json::from_json<RegistryKeyMeta>(content->view());
  if (!meta) return std::nullopt;
  if (meta->key_in_keyring) {
    std::optional<base::SecretBytes> secret = keystore::load(keystore, meta->key_id);
    // A lost or wrongly sized entry gives no key rather than a new one, which could not open what
    // the old one sealed.
    if (!secret || secret->size() != 32) return std::nullopt;
    return RegistryKey::from(secret->view());
  }
  // The record names no key in either place, so a new one is made and the record replaced. Hex
  // that is present but malformed yields nothing instead.
  if (!meta->device_key_hex) return create_registry_key(keystore, dir);
  return parse_hex_key<32>(meta->device_key_hex->view());
}

// Looks at the prefix only: the bare magic counts as sealed here, yet open_registry refuses it for
// lacking a nonce.
bool registry_is_sealed(base::ByteView bytes) {
  return bytes.size() >= kRegistryMagic.size() &&
         base::as_text(bytes.first(kRegistryMagic.size())) == kRegistryMagic;
}

base::Bytes seal_registry(const RegistryKey& key, base::ByteView plaintext) {
  auto nonce = core_crypto::random::generate_nonce();
  // The additional data is authenticated but not stored, so opening must supply the same
  // kRegistryAad or decryption fails.
  auto ciphertext = core_crypto::aead::encrypt(core_crypto::aead::AeadKey(key.view()), nonce,
                                               base::as_bytes(kRegistryAad), plaintext);
  if (!ciphertext) base::fatal("registry AEAD encrypt");
  base::Bytes sealed = base::to_bytes(kRegistryMagic);
  base::append(sealed, nonce);
  base::append(sealed, *ciphertext);
  return sealed;
}

std::optional<base::Bytes> open_registry(const RegistryKey& key, base::ByteView sealed) {
  // The size check must come first, since the subspans below assume a full header. An empty
  // ciphertext part passes here and is left to the decryption to refuse.
  if (sealed.size() < kHeaderSize || !registry_is_sealed(sealed)) return std::nullopt;
  auto plaintext = core_crypto::aead::decrypt(
      core_crypto::aead::AeadKey(key.view()), sealed.subspan(kRegistryMagic.size(), kNonceSize),
      base::as_bytes(kRegistryAad), sealed.subspan(kHeaderSize));
  if (!plaintext) return std::nullopt;
  return std::move(plaintext).value();
}

std::optional<base::Bytes> seal_registry_for_write(keystore::Keystore& keystore,
                                                   const std::filesystem::path& dir,
                                                   base::ByteView plaintext) {
  std::optional<RegistryKey> key = registry_key(keystore, dir);
  // Without a key nothing is returned, so the caller cannot mistake plaintext for a sealed
  // registry.
  if (!key) return std::nullopt;
  return seal_registry(*key, plaintext);
}

}  // namespace messenger_app::vaultflow
