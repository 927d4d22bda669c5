/*
 * Provides the hashing, key derivation, signing and encryption that the rest of the library calls,
 * on top of libsodium for signatures and the hpke primitives for everything else. Labels for
 * signing, public-key encryption and key expansion go through write_label, which puts the protocol
 * prefix in front, so a result made for one purpose does not pass for another. Backend failures
 * are turned into this library's own error codes. Both directions of an operation must pass the
 * same label and context, or opening and verifying fail.
 */
#include "mls/crypto.h"

#include <sodium.h>

#include "hpke/primitives.h"

namespace mls {
namespace {

constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

// The static is initialised once, even when several threads arrive together, so this can be called
// before each use of libsodium at little cost.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) base::fatal("mls: libsodium failed to initialise");
}

// One length covers prefix and label together, which saves joining them first. "FramedContentTBS"
// has 16 bytes and the prefix 8, so the length written is 24.
void write_label(Writer& w, std::string_view label) {
  w.varint(kLabelPrefix.size() + label.size());
  w.raw(base::as_bytes(kLabelPrefix));
  w.raw(base::as_bytes(label));
}

// The label-and-content structure shared by SignContent and EncryptContext.
base::Bytes labelled(std::string_view label, base::ByteView content) {
  Writer w;
  write_label(w, label);
  w.opaque(content);
  return w.take();
}

// libsodium's 64-byte signing key (seed and public key), wiped when dropped.
struct ExpandedKey {
  base::Secret<crypto_sign_SECRETKEYBYTES> bytes;
  // The stored private key is the 32-byte seed, but signing needs the 64-byte form, which is
  // rebuilt here for each signature. The public key written alongside is not needed, as the long
  // form already contains it.
  explicit ExpandedKey(const SignatureKeyPair& key) {
    std::array<uint8_t, 32> public_key{};
    crypto_sign_seed_keypair(public_key.data(), bytes.data(), key.private_key.data());
  }
};

// Any failure other than a failed decryption is reported as a bad key.
Error from(hpke::Error error) {
  switch (error) {
    case hpke::Error::DecryptionFailed:
      return Error::DecryptionFailed;
    default:
      return Error::InvalidKey;
  }
}

}  // namespace

Hash hash(base::ByteView data) { return hpke::sha256(data); }

// The label is hashed as given, without the prefix that write_label adds, so callers pass the full
// text, as proposal_ref does. Both parts carry a length, so bytes cannot move from label to value
// and give the same hash.
Hash ref_hash(std::string_view label, base::ByteView value) {
  Writer w;
  w.opaque(base::as_bytes(label));
  w.opaque(value);
  return hash(w.bytes());
}

base::Secret<kHashSize> mac(base::ByteView key, base::ByteView data) {
  return hpke::hmac_sha256(key, data);
}

base::SecretBytes extract(base::ByteView salt, base::ByteView ikm) {
  return base::SecretBytes(hpke::hkdf_extract(salt, ikm).view());
}

// The output length is part of the expanded input. Asking for 16 and for 32 bytes under the same
// label therefore gives unrelated results, where plain HKDF would make the shorter a prefix of the
// longer.
base::SecretBytes expand_with_label(base::ByteView secret, std::string_view label,
                                    base::ByteView context, uint16_t length) {
  Writer w;
  w.u16(length);
  write_label(w, label);
  w.opaque(context);
  return hpke::hkdf_expand(secret, w.bytes(), length);
}

base::SecretBytes derive_secret(base::ByteView secret, std::string_view label) {
  return expand_with_label(secret, label, {}, kHashSize);
}

// The generation becomes a four-byte context, so generation 1 is expanded with 00 00 00 01 and
// differs from its neighbours under the same secret.
base::SecretBytes derive_tree_secret(base::ByteView secret, std::string_view label,
                                     uint32_t generation, uint16_t length) {
  Writer w;
  w.u32(generation);
  return expand_with_label(secret, label, w.bytes(), length);
}

SignatureKeyPair SignatureKeyPair::generate() {
  base::Secret<32> seed;
  hpke::random_bytes(seed.span());
  // The seed is 32 bytes by its type, so the size check in from_private cannot fail here.
  return MUST(from_private(seed.view()));
}

base::Result<SignatureKeyPair, Error> SignatureKeyPair::from_private(base::ByteView private_key) {
  if (private_key.size() != 32) return base::fail(Error::InvalidKey);
  ensure_sodium();
  // Only the seed is kept as the private key; the public key is computed from it, so the two
  // halves always belong together. The long form is needed just for this call.
  SignatureKeyPair pair{base::Secret<32>::from(private_key), {}};
  base::Secret<crypto_sign_SECRETKEYBYTES> expanded;
  crypto_sign_seed_keypair(pair.public_key.data(), expanded.data(), pair.private_key.data());
  return pair;
}

base::Bytes sign_with_label(const SignatureKeyPair& key, std::string_view label,
                            base::ByteView content) {
  ensure_sodium();
  ExpandedKey expanded(key);
  auto message = labelled(label, content);
  base::Bytes signature(kSignatureSize);
  // Detached signing writes the signature alone into the buffer sized above; the null argument
  // says that the length is not wanted back.
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       expanded.bytes.data());
  return signature;
}

base::Result<void, Error> verify_with_label(base::ByteView public_key, std::string_view label,
                                            base::ByteView content, base::ByteView signature) {
  // libsodium takes bare pointers here and reads a fixed number of bytes from them, so both sizes
  // have to be checked before the call.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES) return base::fail(Error::InvalidKey);
  if (signature.size() != kSignatureSize) return base::fail(Error::InvalidSignature);
  ensure_sodium();
  auto message = labelled(label, content);
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                  public_key.data()) != 0) {
    return base::fail(Error::InvalidSignature);
  }
  return base::ok();
}

void HpkeCiphertext::encode(Writer& w) const {
  w.opaque(kem_output);
  w.opaque(ciphertext);
}

base::Result<HpkeCiphertext, Error> HpkeCiphertext::decode(Reader& r) {
  HpkeCiphertext out;
  out.kem_output = TRY(r.opaque_bytes());
  out.ciphertext = TRY(r.opaque_bytes());
  return out;
}

base::Result<HpkeCiphertext, Error> encrypt_with_label(base::ByteView public_key,
                                                       std::string_view label,
                                                       base::ByteView context,
                                                       base::ByteView plaintext) {
  // The label and context go in as the HPKE info and the associated data stays empty;
  // decrypt_with_label must build the same info to open the result.
  auto sealed = hpke::seal_base(public_key, labelled(label, context), {}, plaintext);
  if (!sealed) return base::fail(from(sealed.error()));
  return HpkeCiphertext{base::Bytes(sealed->enc.begin(), sealed->enc.end()),
                        std::move(sealed->ciphertext)};
}

base::Result<base::SecretBytes, Error> decrypt_with_label(base::ByteView private_key,
                                                          std::string_view label,
                                                          base::ByteView context,
                                                          const HpkeCiphertext& ciphertext) {
  auto opened = hpke::open_base(ciphertext.kem_output, private_key, labelled(label, context), {},
                                ciphertext.ciphertext);
  if (!opened) return base::fail(from(opened.error()));
  return std::move(*opened);
}

hpke::KeyPair derive_hpke_key_pair(base::ByteView secret) { return hpke::derive_key_pair(secret); }

// AES-GCM loses its protection when a nonce repeats under one key, and nothing here tracks that:
// the caller must supply a fresh pair each time.
base::Bytes aead_seal(base::ByteView key, base::ByteView nonce, base::ByteView aad,
                      base::ByteView plaintext) {
  return hpke::aes128gcm_seal(key, nonce, aad, plaintext);
}

base::Result<base::SecretBytes, Error> aead_open(base::ByteView key, base::ByteView nonce,
                                                 base::ByteView aad, base::ByteView ciphertext) {
  auto opened = hpke::aes128gcm_open(key, nonce, aad, ciphertext);
  // The cause is dropped: whatever made the open fail, callers see DecryptionFailed.
  if (!opened) return base::fail(Error::DecryptionFailed);
  return std::move(*opened);
}

// For values that must stay secret; random_bytes below returns an ordinary buffer, used for things
// such as group identifiers and reuse guards.
base::SecretBytes random_secret(size_t size) {
  base::SecretBytes out(size);
  hpke::random_bytes(out.span());
  return out;
}

base::Bytes random_bytes(size_t size) {
  base::Bytes out(size);
  hpke::random_bytes(out);
  return out;
}

}  // namespace mls
