/*
 * Stores key material in a map guarded by a lock, and creates, loads and checks key packages on
 * top of it. Signers and key packages share the map under different key prefixes. Creating a
 * package generates its keys, signs it, and stores it with its private keys under its reference,
 * which is later the handle for loading or removing it. The functions for signers and packages
 * reach the map only through read, write and remove, which do the locking.
 */
#include "mls/provider.h"

#include <algorithm>
#include <mutex>

#include "mls/codec.h"
#include "mls/key_schedule.h"

namespace mls {
namespace {

constexpr std::string_view kSignerPrefix = "mls1/signer/";
constexpr std::string_view kKeyPackagePrefix = "mls1/key_package/";

// The prefix keeps key package records from colliding with signer records in the shared map.
base::Bytes prefixed(std::string_view prefix, base::ByteView rest) {
  Writer w;
  w.raw(base::as_bytes(prefix));
  w.raw(rest);
  return w.take();
}

bool listed(const std::vector<uint16_t>& list, uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::optional<base::Bytes> Provider::read(base::ByteView key) const {
  // Readers may run side by side. The value is returned as a copy, so it stays valid after the
  // lock is released, and a caller reading a secret has to wipe that copy.
  std::shared_lock lock(mutex_);
  auto it = map_.find(base::Bytes(key.begin(), key.end()));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void Provider::write(base::ByteView key, base::ByteView value) {
  std::unique_lock lock(mutex_);
  auto& slot = map_[base::Bytes(key.begin(), key.end())];
  // Wiped before assign, because assign may free the old buffer or leave the tail of a longer old
  // value behind. For a new key the slot is empty and this does nothing.
  base::wipe(slot.data(), slot.size());
  slot.assign(value.begin(), value.end());
}

void Provider::remove(base::ByteView key) {
  std::unique_lock lock(mutex_);
  auto it = map_.find(base::Bytes(key.begin(), key.end()));
  if (it == map_.end()) return;
  // This has to precede erase, after which the buffer is freed and can no longer be reached.
  // Removing an absent key is a no-op.
  base::wipe(it->second.data(), it->second.size());
  map_.erase(it);
}

std::vector<std::pair<base::Bytes, base::Bytes>> Provider::entries() const {
  std::shared_lock lock(mutex_);
  // The result holds private keys in plain form, so the caller must treat it as secret.
  return {map_.begin(), map_.end()};
}

void Provider::insert(const std::vector<std::pair<base::Bytes, base::Bytes>>& entries) {
  std::unique_lock lock(mutex_);
  // Merges into the map: keys not listed keep their values, and if a key is listed twice the last
  // value wins.
  for (const auto& [key, value] : entries) map_[key] = value;
}

// Built from the scheme and public key alone, so a signer can be found again by anyone who knows
// its public key.
base::Bytes Provider::signer_key_id(base::ByteView public_key) {
  Writer w;
  w.raw(base::as_bytes(kSignerPrefix));
  w.u16(kSignatureSchemeEd25519);
  w.raw(public_key);
  return w.take();
}

void Provider::store_signer(const SignatureKeyPair& pair) {
  Writer w;
  w.u16(kSignatureSchemeEd25519);
  w.opaque(pair.private_key.view());
  w.opaque(pair.public_key);
  // The secret value must be made before take empties the writer. take then hands over the plain
  // buffer so it can be wiped instead of being freed with the private key in it.
  base::SecretBytes value(w.bytes());
  auto plain = w.take();
  base::wipe(plain.data(), plain.size());
  write(signer_key_id(pair.public_key), value.view());
}

std::optional<SignatureKeyPair> Provider::signer(base::ByteView public_key) const {
  auto value = read(signer_key_id(public_key));
  if (!value) return std::nullopt;
  base::SecretBytes held(*value);
  // read returned a plain copy of the private key; it is wiped as soon as held has been built from
  // it.
  base::wipe(value->data(), value->size());
  Reader r(held.view());
  auto scheme = r.u16();
  auto private_key = r.opaque();
  if (!scheme || *scheme != kSignatureSchemeEd25519 || !private_key) return std::nullopt;
  auto pair = SignatureKeyPair::from_private(*private_key);
  // The public key is derived again from the stored private key and compared with the one asked
  // for, so a damaged or mismatched record gives nullopt instead of a signer for another key.
  if (!pair || !std::equal(public_key.begin(), public_key.end(), pair->public_key.begin(),
                           pair->public_key.end()))
    return std::nullopt;
  return std::move(*pair);
}

KeyPackage create_key_package(Provider& provider, const Credential& credential,
                              const SignatureKeyPair& signer, uint64_t now) {
  // The package needs two separate pairs, one for init_key and one for the leaf;
  // verify_key_package rejects a package where they are equal.
  auto init = hpke::generate_key_pair();
  auto encryption = hpke::generate_key_pair();
  KeyPackage kp;
  kp.init_key.assign(init.public_key.begin(), init.public_key.end());
  kp.leaf_node = LeafNode::fresh(encryption.public_key, credential, signer, now);
  kp.sign(signer);

  // Runs after kp.sign, because the storage key is the reference and that covers the signature.
  store_key_package(provider, kp, init.private_key.view(), encryption.private_key.view());
  provider.store_signer(signer);
  return kp;
}

void store_key_package(Provider& provider, const KeyPackage& kp, base::ByteView init_private_key,
                       base::ByteView encryption_private_key) {
  Writer w;
  // key_package_secrets reads these three fields back in this order.
  w.opaque(kp.encoded());
  w.opaque(init_private_key);
  w.opaque(encryption_private_key);
  base::SecretBytes value(w.bytes());
  auto plain = w.take();
  base::wipe(plain.data(), plain.size());
  provider.write(prefixed(kKeyPackagePrefix, kp.ref()), value.view());
}

std::optional<KeyPackageSecrets> key_package_secrets(const Provider& provider,
                                                     base::ByteView reference) {
  auto value = provider.read(prefixed(kKeyPackagePrefix, reference));
  if (!value) return std::nullopt;
  base::SecretBytes held(*value);
  base::wipe(value->data(), value->size());
  Reader r(held.view());
  auto encoded = r.opaque();
  if (!encoded) return std::nullopt;
  Reader kp_reader(*encoded);
  auto kp = KeyPackage::decode(kp_reader);
  auto init = r.opaque();
  auto encryption = r.opaque();
  // The lengths are checked before the fixed-size private keys are built from them. A missing or
  // malformed field makes the whole record unusable and gives nullopt.
  if (!kp || !init || !encryption || init->size() != hpke::kPrivateKeySize ||
      encryption->size() != hpke::kPrivateKeySize)
    return std::nullopt;
  return KeyPackageSecrets{std::move(*kp), hpke::PrivateKey::from(*init),
                           hpke::PrivateKey::from(*encryption)};
}

// Drops the package and both private keys, since they form one record. The signer has its own
// record and stays.
void remove_key_package(Provider& provider, base::ByteView reference) {
  provider.remove(prefixed(kKeyPackagePrefix, reference));
}

// Leaving now empty skips only the lifetime check; the others still run.
base::Result<void, Error> verify_key_package(const KeyPackage& kp, std::optional<uint64_t> now) {
  const LeafNode& leaf = kp.leaf_node;
  if (kp.version != kProtocolVersion || kp.cipher_suite != kCipherSuite)
    return base::fail(Error::InvalidKeyPackage);
  if (leaf.source != LeafNodeSource::KeyPackage) return base::fail(Error::InvalidKeyPackage);
  if (kp.init_key.size() != hpke::kPublicKeySize ||
      leaf.encryption_key.size() != hpke::kPublicKeySize || kp.init_key == leaf.encryption_key)
    return base::fail(Error::InvalidKeyPackage);
  // Both signatures are checked with the signature key found in the leaf itself. This proves that
  // the holder of that key made the package; whether the credential truly belongs to that holder
  // is for the caller to decide.
  TRY(kp.verify_signature());
  TRY(leaf.verify({}, 0));
  if (now && !leaf.lifetime.covers(*now)) return base::fail(Error::LifetimeExpired);
  for (const auto& e : leaf.extensions) {
    // A leaf may carry only extension types it also declares, so a leaf with the default
    // capabilities can carry none.
    if (!listed(leaf.capabilities.extensions, e.type)) return base::fail(Error::InvalidKeyPackage);
  }
  if (!listed(leaf.capabilities.credentials, leaf.credential.type) ||
      !listed(leaf.capabilities.cipher_suites, kCipherSuite) ||
      !listed(leaf.capabilities.versions, kProtocolVersion))
    return base::fail(Error::InvalidKeyPackage);
  return base::ok();
}

}  // namespace mls
