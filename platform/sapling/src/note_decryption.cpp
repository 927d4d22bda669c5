/*
 * Tries one output against one incoming viewing key and returns the note only if every check
 * passes. The key and ephemeral point are decoded first, then their shared secret gives the
 * symmetric key that opens the ciphertext. The plaintext is split into fields, its lead byte is
 * checked against the rule, and the note's commitment, and for ZIP 212 its ephemeral key, are
 * recomputed and compared with the output. Each of these failures gives the same empty result;
 * only a libsodium that cannot start is fatal.
 */
#include "sapling/note_decryption.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "base/result.h"
#include "sapling/field.h"
#include "sapling/group_hash.h"
#include "sapling/jubjub.h"
#include "sapling/note_commitment.h"

namespace sapling {
namespace {

constexpr uint8_t kLeadBeforeZip212 = 0x01;
constexpr uint8_t kLeadZip212 = 0x02;
// PRF^expand domain bytes of Sapling under ZIP 212: rcm from [4], esk from [5].
constexpr uint8_t kExpandRcm = 0x04;
constexpr uint8_t kExpandEsk = 0x05;

// KDF^Sapling: BLAKE2b-256("Zcash_SaplingKDF", repr(shared secret) ‖ the ephemeral key as sent).
std::array<uint8_t, 32> sapling_kdf(const Point& shared, std::span<const uint8_t, 32> epk) {
  // Exactly 16 characters, the personalisation length BLAKE2b reads; the terminator is not used.
  static constexpr char kPersonal[] = "Zcash_SaplingKDF";
  std::array<uint8_t, 64> input;
  const auto shared_bytes = shared.to_bytes();
  std::copy(shared_bytes.begin(), shared_bytes.end(), input.begin());
  std::copy(epk.begin(), epk.end(), input.begin() + 32);
  std::array<uint8_t, 32> key;
  crypto_generichash_blake2b_salt_personal(key.data(), key.size(), input.data(), input.size(),
                                           nullptr, 0, nullptr,
                                           reinterpret_cast<const uint8_t*>(kPersonal));
  sodium_memzero(input.data(), input.size());
  return key;
}

// ToScalar(PRF^expand_rseed([t])): BLAKE2b-512("Zcash_ExpandSeed", rseed ‖ t) reduced mod r.
Fr expand_to_scalar(const std::array<uint8_t, 32>& rseed, uint8_t t) {
  static constexpr char kPersonal[] = "Zcash_ExpandSeed";
  std::array<uint8_t, 33> input;
  std::copy(rseed.begin(), rseed.end(), input.begin());
  // The domain byte separates the two scalars, so one seed yields unrelated values for rcm and
  // esk.
  input[32] = t;
  std::array<uint8_t, 64> wide;
  crypto_generichash_blake2b_salt_personal(wide.data(), wide.size(), input.data(), input.size(),
                                           nullptr, 0, nullptr,
                                           reinterpret_cast<const uint8_t*>(kPersonal));
  const Fr scalar = Fr::from_bytes_wide(wide);
  sodium_memzero(wide.data(), wide.size());
  return scalar;
}

// Offsets: lead byte 0, diversifier 1 to 11, value 12 to 19 little-endian, rseed 20 to 51, memo 52
// to 563. A value of 50000 (0xC350) is stored as 0x50, 0xC3 and six zero bytes.
SaplingNote parse_plaintext(const std::array<uint8_t, kNotePlaintextBytes>& plaintext) {
  SaplingNote note;
  note.lead_byte = plaintext[0];
  std::copy_n(plaintext.begin() + 1, note.diversifier.size(), note.diversifier.begin());
  for (int i = 0; i < 8; ++i) note.value |= uint64_t(plaintext[12 + i]) << (8 * i);
  std::copy_n(plaintext.begin() + 20, note.rseed.size(), note.rseed.begin());
  std::copy_n(plaintext.begin() + 52, note.memo.size(), note.memo.begin());
  return note;
}

}  // namespace

std::optional<SaplingNote> try_sapling_note_decryption(
    std::span<const uint8_t, 32> ivk_bytes, std::span<const uint8_t, 32> cmu,
    std::span<const uint8_t, 32> ephemeral_key,
    std::span<const uint8_t, kNoteCiphertextBytes> ciphertext, Zip212 rule) {
  // sodium_init returns 1 when the library was already initialised, so only a negative result is a
  // failure.
  static const bool sodium_ready = sodium_init() >= 0;
  if (!sodium_ready) base::fatal("sapling: libsodium failed to initialise");
  const auto ivk = Fr::from_canonical(ivk_bytes);
  if (!ivk) return std::nullopt;
  const auto epk = Point::from_bytes(ephemeral_key);
  if (!epk) return std::nullopt;

  // KA^Sapling.Agree: [h·ivk] epk.
  auto key = sapling_kdf(epk->mul(*ivk).mul_by_cofactor(), ephemeral_key);
  std::array<uint8_t, kNotePlaintextBytes> plaintext;
  static constexpr std::array<uint8_t, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> kZeroNonce{};
  // The fixed nonce relies on every output having its own key, derived from its own ephemeral key.
  // The last 16 ciphertext bytes are the tag.
  const int opened = crypto_aead_chacha20poly1305_ietf_decrypt(
      plaintext.data(), nullptr, nullptr, ciphertext.data(), ciphertext.size(), nullptr, 0,
      kZeroNonce.data(), key.data());
  sodium_memzero(key.data(), key.size());
  // The usual exit for outputs meant for someone else: the tag does not match and nothing is
  // parsed.
  if (opened != 0) return std::nullopt;
  SaplingNote note = parse_plaintext(plaintext);
  sodium_memzero(plaintext.data(), plaintext.size());

  const bool zip212 = note.lead_byte == kLeadZip212;
  // Lead byte 0x02 passes under both rules, 0x01 only in the grace period, and any other value
  // under neither.
  const bool admitted = zip212 || (rule == Zip212::GracePeriod && note.lead_byte == kLeadBeforeZip212);
  if (!admitted) return std::nullopt;

  // Under 0x01 the field is rcm itself and must be canonical; under 0x02 it is a seed, and the
  // reduction accepts every value.
  std::optional<Fr> rcm =
      zip212 ? std::optional(expand_to_scalar(note.rseed, kExpandRcm)) : Fr::from_canonical(note.rseed);
  const auto g_d = diversify_hash(note.diversifier);
  if (!rcm || !g_d) return std::nullopt;
  if (zip212) {
    // esk·g_d must reproduce the ephemeral key byte for byte, tying it to both the seed and the
    // diversifier.
    const Bytes32 derived = g_d->mul(expand_to_scalar(note.rseed, kExpandEsk)).to_bytes();
    if (!std::equal(derived.begin(), derived.end(), ephemeral_key.begin())) return std::nullopt;
  }
  // pk_d is not in the plaintext. Deriving it from the viewing key means the commitment matches
  // only for a note addressed to that key.
  const Point pk_d = g_d->mul(*ivk);
  const Bytes32 cm = note_commitment(*rcm, *g_d, pk_d, note.value).u_bytes();
  if (!std::equal(cm.begin(), cm.end(), cmu.begin())) return std::nullopt;
  return note;
}

}  // namespace sapling
