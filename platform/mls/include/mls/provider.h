// The state of one MLS client: a map of byte-string keys to byte-string values behind a
// reader-writer lock, which holds its signature key pairs, its key packages with their private
// keys and its groups, and which the program saves and restores whole. The entry forms are stable:
//   "mls1/signer/" || scheme (u16) || public key  ->  scheme (u16) || opaque private<V> || opaque
//   public<V> "mls1/key_package/" || key package reference   ->  opaque key_package<V> || opaque
//   init_private<V>
//                                                      || opaque encryption_private<V>
//   "mls1/group/" || group id                      ->  the group's state (form in
//   src/group_state.h)
// Thread-safe: every call takes the lock for its own duration only.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "hpke/hpke.h"
#include "mls/crypto.h"
#include "mls/errors.h"
#include "mls/key_package.h"

namespace mls {

class Provider {
 public:
  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  std::optional<base::Bytes> read(base::ByteView key) const;
  void write(base::ByteView key, base::ByteView value);
  void remove(base::ByteView key);
  // A copy of every entry, in key order.
  std::vector<std::pair<base::Bytes, base::Bytes>> entries() const;
  // Adds the entries, replacing values under keys already present.
  void insert(const std::vector<std::pair<base::Bytes, base::Bytes>>& entries);

  // Signature key pairs, filed under a key id made of the scheme and the public key.
  static base::Bytes signer_key_id(base::ByteView public_key);
  void store_signer(const SignatureKeyPair& pair);
  std::optional<SignatureKeyPair> signer(base::ByteView public_key) const;

 private:
  mutable std::shared_mutex mutex_;  // guards map_
  std::map<base::Bytes, base::Bytes> map_;
};

// The private keys of a key package this client made.
struct KeyPackageSecrets {
  KeyPackage key_package;
  hpke::PrivateKey init_key;
  hpke::PrivateKey encryption_key;
};

// Makes a key package for suite 1 with the default capabilities and a lifetime from an hour
// before `now` to 84 days after it, and stores it with its private keys, and the signature key
// pair, in the provider.
KeyPackage create_key_package(Provider& provider, const Credential& credential,
                              const SignatureKeyPair& signer, uint64_t now);
// Files a key package with its private keys.
void store_key_package(Provider& provider, const KeyPackage& key_package,
                       base::ByteView init_private_key, base::ByteView encryption_private_key);
std::optional<KeyPackageSecrets> key_package_secrets(const Provider& provider,
                                                     base::ByteView reference);
void remove_key_package(Provider& provider, base::ByteView reference);

// The checks on a key package received from another client: version and suite, both signatures,
// a key-package leaf whose lifetime covers `now` (when given), an init key other than the leaf's
// encryption key, and extensions and credential covered by the leaf's capabilities.
base::Result<void, Error> verify_key_package(const KeyPackage& key_package,
                                             std::optional<uint64_t> now);

}  // namespace mls
