/*
 * Derives the keys of HPKE base mode and seals, opens and exports with them. Both set-ups follow
 * one path: X25519 between an ephemeral and a recipient key, labeled extract and expand over the
 * two public keys, then the key schedule, which fills a Context. The Context counts messages, so
 * sender and receiver must process them in the same order. Wrong key lengths, a zero shared
 * secret, failed decryption and exceeded limits come back as an Error.
 */
#include "hpke/hpke.h"

#include <sodium.h>

#include "hpke/primitives.h"

namespace hpke {
namespace {

// The KEM steps and the key schedule hash different suite ids, so the same label and input give
// unrelated outputs in the two. The trailing bytes are big-endian ids: 32 here, and 32, 1, 1
// below.
constexpr uint8_t kKemSuite[] = {'K', 'E', 'M', 0x00, 0x20};
constexpr uint8_t kHpkeSuite[] = {'H', 'P', 'K', 'E', 0x00, 0x20, 0x00, 0x01, 0x00, 0x01};
constexpr std::string_view kVersion = "HPKE-v1";
constexpr uint8_t kModeBase = 0x00;

// The local static runs sodium_init once, even when several threads arrive together; later calls
// only test the stored result.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) base::fatal("hpke: libsodium failed to initialise");
}

base::Bytes labeled_input(base::ByteView suite, std::string_view label, base::ByteView rest) {
  base::Bytes out;
  out.reserve(kVersion.size() + suite.size() + label.size() + rest.size() + 2);
  base::append(out, base::as_bytes(kVersion));
  base::append(out, suite);
  base::append(out, base::as_bytes(label));
  base::append(out, rest);
  return out;
}

base::Secret<kHashSize> labeled_extract(base::ByteView suite, base::ByteView salt,
                                        std::string_view label, base::ByteView ikm) {
  base::SecretBytes input(labeled_input(suite, label, ikm));
  return hkdf_extract(salt, input.view());
}

base::SecretBytes labeled_expand(base::ByteView suite, base::ByteView prk, std::string_view label,
                                 base::ByteView info, size_t size) {
  // The requested length goes first as two big-endian bytes, 32 becoming 00 20, so outputs of
  // different lengths are unrelated, not prefixes of each other. The largest length export_secret
  // lets through, 8160, fits.
  base::Bytes full{uint8_t(size >> 8), uint8_t(size)};
  base::append(full, labeled_input(suite, label, info));
  return hkdf_expand(prk, full, size);
}

template <size_t N>
base::Secret<N> fixed(base::SecretBytes bytes) {
  return base::Secret<N>::from(bytes.view());
}

// X25519 with the all-zero output refused.
base::Result<base::Secret<32>, Error> dh(base::ByteView private_key, base::ByteView public_key) {
  // Neither length is checked here and libsodium reads 32 bytes from each pointer, so callers must
  // check both sizes first.
  ensure_sodium();
  base::Secret<32> out;
  // libsodium returns nonzero when the result is all zeros, which a low-order public key causes
  // whatever the private key.
  if (crypto_scalarmult(out.data(), private_key.data(), public_key.data()) != 0)
    return base::fail(Error::ZeroSharedSecret);
  return out;
}

base::Secret<32> extract_and_expand(const base::Secret<32>& dh_result, base::ByteView kem_context) {
  auto prk = labeled_extract(kKemSuite, {}, "eae_prk", dh_result.view());
  return fixed<32>(labeled_expand(kKemSuite, prk.view(), "shared_secret", kem_context, 32));
}

// Sender and receiver must join the two public keys in the same order, encapsulation first, or
// their secrets differ.
base::Bytes kem_context(base::ByteView enc, base::ByteView recipient) {
  base::Bytes out(enc.begin(), enc.end());
  base::append(out, recipient);
  return out;
}

Context key_schedule(const base::Secret<32>& shared_secret, base::ByteView info) {
  auto psk_id_hash = labeled_extract(kHpkeSuite, {}, "psk_id_hash", {});
  auto info_hash = labeled_extract(kHpkeSuite, {}, "info_hash", info);
  // Grows to 65 bytes: the mode byte and two 32-byte hashes. It enters all three expansions, so a
  // different info changes key, nonce and exporter secret alike.
  base::Bytes context{kModeBase};
  base::append(context, psk_id_hash.view());
  base::append(context, info_hash.view());
  auto secret = labeled_extract(kHpkeSuite, shared_secret.view(), "secret", {});
  return Context(fixed<16>(labeled_expand(kHpkeSuite, secret.view(), "key", context, 16)),
                 fixed<12>(labeled_expand(kHpkeSuite, secret.view(), "base_nonce", context, 12)),
                 fixed<32>(labeled_expand(kHpkeSuite, secret.view(), "exp", context, 32)));
}

base::Result<SenderContext, Error> setup_sender(base::ByteView recipient, base::ByteView info,
                                                const KeyPair& ephemeral) {
  if (recipient.size() != kPublicKeySize) return base::fail(Error::InvalidPublicKey);
  auto shared = TRY(dh(ephemeral.private_key.view(), recipient));
  auto secret = extract_and_expand(shared, kem_context(ephemeral.public_key, recipient));
  return SenderContext{ephemeral.public_key, key_schedule(secret, info)};
}

}  // namespace

std::string_view display(Error error) {
  switch (error) {
    case Error::InvalidPublicKey:
      return "HPKE public key or encapsulation is not 32 bytes";
    case Error::InvalidPrivateKey:
      return "HPKE private key is not 32 bytes";
    case Error::ZeroSharedSecret:
      return "HPKE key exchange gave an all-zero shared secret";
    case Error::DecryptionFailed:
      return "HPKE ciphertext does not decrypt";
    case Error::MessageLimitReached:
      return "HPKE context has reached its message limit";
    case Error::ExportTooLong:
      return "HPKE exported secret too long";
  }
  return "HPKE error";
}

KeyPair generate_key_pair() {
  base::Secret<32> ikm;
  random_bytes(ikm.span());
  return derive_key_pair(ikm.view());
}

KeyPair derive_key_pair(base::ByteView ikm) {
  ensure_sodium();
  auto prk = labeled_extract(kKemSuite, {}, "dkp_prk", ikm);
  KeyPair pair;
  // The 32 bytes are kept as derived; X25519 clamps its own copy of the scalar on each use.
  pair.private_key = fixed<32>(labeled_expand(kKemSuite, prk.view(), "sk", {}, 32));
  crypto_scalarmult_base(pair.public_key.data(), pair.private_key.data());
  return pair;
}

base::Result<PublicKey, Error> public_key_of(base::ByteView private_key) {
  if (private_key.size() != kPrivateKeySize) return base::fail(Error::InvalidPrivateKey);
  ensure_sodium();
  PublicKey out{};
  crypto_scalarmult_base(out.data(), private_key.data());
  return out;
}

std::array<uint8_t, 12> Context::nonce() const {
  std::array<uint8_t, 12> out{};
  std::copy(base_nonce_.view().begin(), base_nonce_.view().end(), out.begin());
  // XORs the counter big-endian into the last eight bytes and leaves the first four alone. For
  // sequence 258, which is 0x0102, out[11] is XORed with 02 and out[10] with 01.
  for (size_t i = 0; i < 8; ++i) out[11 - i] ^= uint8_t(sequence_ >> (8 * i));
  return out;
}

base::Result<base::Bytes, Error> Context::seal(base::ByteView aad, base::ByteView plaintext) {
  // Refusing at the maximum keeps the counter from wrapping to 0, which would repeat nonces under
  // the same key.
  if (sequence_ == UINT64_MAX) return base::fail(Error::MessageLimitReached);
  auto out = aes128gcm_seal(key_.view(), nonce(), aad, plaintext);
  ++sequence_;
  return out;
}

base::Result<base::SecretBytes, Error> Context::open(base::ByteView aad,
                                                     base::ByteView ciphertext) {
  if (sequence_ == UINT64_MAX) return base::fail(Error::MessageLimitReached);
  auto out = aes128gcm_open(key_.view(), nonce(), aad, ciphertext);
  if (!out) return base::fail(Error::DecryptionFailed);
  // Counts only after the tag has verified, so a forged or out-of-order message leaves the
  // receiver in step for the right one.
  ++sequence_;
  return std::move(*out);
}

base::Result<base::SecretBytes, Error> Context::export_secret(base::ByteView exporter_context,
                                                              size_t size) const {
  // Checked here because hkdf_expand stops the program beyond the same bound, 255 * 32 = 8160
  // bytes.
  if (size > 255 * kHashSize) return base::fail(Error::ExportTooLong);
  return labeled_expand(kHpkeSuite, exporter_secret_.view(), "sec", exporter_context, size);
}

base::Result<SenderContext, Error> setup_base_sender(base::ByteView recipient_public_key,
                                                     base::ByteView info) {
  return setup_sender(recipient_public_key, info, generate_key_pair());
}

// The seed fixes the ephemeral key, so repeating it with the same recipient and info rebuilds the
// same key and nonces. Different messages must not share a seed that way.
base::Result<SenderContext, Error> setup_base_sender_from_seed(base::ByteView recipient_public_key,
                                                               base::ByteView info,
                                                               base::ByteView ephemeral_ikm) {
  return setup_sender(recipient_public_key, info, derive_key_pair(ephemeral_ikm));
}

base::Result<Context, Error> setup_base_receiver(base::ByteView enc,
                                                 base::ByteView recipient_private_key,
                                                 base::ByteView info) {
  if (enc.size() != kEncSize) return base::fail(Error::InvalidPublicKey);
  // Also checks the private key's length, so it must run before dh.
  auto recipient = TRY(public_key_of(recipient_private_key));
  auto shared = TRY(dh(recipient_private_key, enc));
  auto secret = extract_and_expand(shared, kem_context(enc, recipient));
  return key_schedule(secret, info);
}

base::Result<Sealed, Error> seal_base(base::ByteView recipient_public_key, base::ByteView info,
                                      base::ByteView aad, base::ByteView plaintext) {
  // Each call sets up a new context and uses only its sequence 0, so open_base can open just the
  // first message of a sender context.
  auto sender = TRY(setup_base_sender(recipient_public_key, info));
  auto ciphertext = TRY(sender.context.seal(aad, plaintext));
  return Sealed{sender.enc, std::move(ciphertext)};
}

base::Result<base::SecretBytes, Error> open_base(base::ByteView enc,
                                                 base::ByteView recipient_private_key,
                                                 base::ByteView info, base::ByteView aad,
                                                 base::ByteView ciphertext) {
  auto context = TRY(setup_base_receiver(enc, recipient_private_key, info));
  return context.open(aad, ciphertext);
}

}  // namespace hpke
