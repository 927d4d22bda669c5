// Reading back the memo of a shielded (Sapling) output paid to this profile, as a private
// registration's payment carries its record there: trial decryption with the profile's
// incoming viewing key. Pure function; nothing is stored. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace messenger_shielded {

inline constexpr size_t kSaplingMemoBytes = 512;
inline constexpr size_t kSaplingNoteCiphertextBytes = 580;

using SaplingMemo = std::array<uint8_t, kSaplingMemoBytes>;

// The whole 512-byte memo of the output when it decrypts under `ivk` (a canonical little-endian
// Jubjub scalar) and is the note `cmu` commits to, with a plaintext of either version: ZIP 212's
// first, then the older one. Nothing otherwise, whatever the reason.
std::optional<SaplingMemo> decrypt_sapling_memo(
    std::span<const uint8_t, 32> ivk, std::span<const uint8_t, 32> cmu,
    std::span<const uint8_t, 32> ephemeral_key,
    std::span<const uint8_t, kSaplingNoteCiphertextBytes> ciphertext);

}  // namespace messenger_shielded
