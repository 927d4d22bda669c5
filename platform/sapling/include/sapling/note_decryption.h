// Trial decryption of one Sapling output with an incoming viewing key: key agreement with the
// ephemeral key, the Sapling key derivation, ChaCha20-Poly1305 with the zero nonce, and the
// checks that the plaintext really is the note the output commits to (its note commitment and,
// for ZIP 212 plaintexts, the ephemeral key re-derived from the note's seed). Pure function;
// any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace sapling {

inline constexpr size_t kNotePlaintextBytes = 564;
inline constexpr size_t kNoteCiphertextBytes = kNotePlaintextBytes + 16;
inline constexpr size_t kMemoBytes = 512;

struct SaplingNote {
  uint8_t lead_byte = 0;  // 0x01 before ZIP 212, 0x02 with it
  std::array<uint8_t, 11> diversifier{};
  uint64_t value = 0;
  std::array<uint8_t, 32> rseed{};  // rcm itself under lead byte 0x01
  std::array<uint8_t, kMemoBytes> memo{};
};

// Which plaintexts a block's height admits: only ZIP 212's lead byte once its grace period is
// over, either lead byte during it.
enum class Zip212 : uint8_t { Enforced, GracePeriod };

// Nothing for a key that is not a canonical scalar, an output encrypted to another key, a
// damaged ciphertext, an inadmissible lead byte or a note that does not match its commitment.
std::optional<SaplingNote> try_sapling_note_decryption(
    std::span<const uint8_t, 32> ivk, std::span<const uint8_t, 32> cmu,
    std::span<const uint8_t, 32> ephemeral_key,
    std::span<const uint8_t, kNoteCiphertextBytes> ciphertext, Zip212 rule);

}  // namespace sapling
