// The cryptographic operations of cipher suite 1 (MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519)
// as MLS uses them: hashing, labelled key derivation, labelled Ed25519 signatures and labelled
// HPKE encryption. Free functions and plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "hpke/hpke.h"
#include "mls/codec.h"
#include "mls/errors.h"

namespace mls {

inline constexpr uint16_t kCipherSuite = 0x0001;
inline constexpr size_t kHashSize = 32;
inline constexpr size_t kSecretSize = 32;
inline constexpr size_t kAeadKeySize = 16;
inline constexpr size_t kAeadNonceSize = 12;
inline constexpr size_t kSignatureSize = 64;
inline constexpr uint16_t kSignatureSchemeEd25519 = 0x0807;

using Hash = std::array<uint8_t, kHashSize>;

Hash hash(base::ByteView data);
// Hash(RefHashInput{label, value}): the references to key packages and proposals.
Hash ref_hash(std::string_view label, base::ByteView value);
base::Secret<kHashSize> mac(base::ByteView key, base::ByteView data);

base::SecretBytes extract(base::ByteView salt, base::ByteView ikm);
base::SecretBytes expand_with_label(base::ByteView secret, std::string_view label,
                                    base::ByteView context, uint16_t length);
base::SecretBytes derive_secret(base::ByteView secret, std::string_view label);
base::SecretBytes derive_tree_secret(base::ByteView secret, std::string_view label,
                                     uint32_t generation, uint16_t length);

// An Ed25519 key pair; the private key is the 32-byte seed.
struct SignatureKeyPair {
  base::Secret<32> private_key;
  std::array<uint8_t, 32> public_key{};

  static SignatureKeyPair generate();
  static base::Result<SignatureKeyPair, Error> from_private(base::ByteView private_key);
  SignatureKeyPair clone() const { return {private_key.clone(), public_key}; }
};

base::Bytes sign_with_label(const SignatureKeyPair& key, std::string_view label,
                            base::ByteView content);
// InvalidSignature unless `signature` is a valid signature of `public_key` over the content.
base::Result<void, Error> verify_with_label(base::ByteView public_key, std::string_view label,
                                            base::ByteView content, base::ByteView signature);

// HPKECiphertext.
struct HpkeCiphertext {
  base::Bytes kem_output;
  base::Bytes ciphertext;

  void encode(Writer& w) const;
  static base::Result<HpkeCiphertext, Error> decode(Reader& r);
  bool operator==(const HpkeCiphertext&) const = default;
};

base::Result<HpkeCiphertext, Error> encrypt_with_label(base::ByteView public_key,
                                                       std::string_view label,
                                                       base::ByteView context,
                                                       base::ByteView plaintext);
base::Result<base::SecretBytes, Error> decrypt_with_label(base::ByteView private_key,
                                                          std::string_view label,
                                                          base::ByteView context,
                                                          const HpkeCiphertext& ciphertext);

// The HPKE key pair derived from a path or leaf secret.
hpke::KeyPair derive_hpke_key_pair(base::ByteView secret);

// AEAD of the suite (AES-128-GCM).
base::Bytes aead_seal(base::ByteView key, base::ByteView nonce, base::ByteView aad,
                      base::ByteView plaintext);
base::Result<base::SecretBytes, Error> aead_open(base::ByteView key, base::ByteView nonce,
                                                 base::ByteView aad, base::ByteView ciphertext);

// Bytes from the system's cryptographic random source, public or secret.
base::Bytes random_bytes(size_t size);
base::SecretBytes random_secret(size_t size);

}  // namespace mls
