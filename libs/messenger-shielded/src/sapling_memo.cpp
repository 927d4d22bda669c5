/*
 * Tries the output under each plaintext rule in turn and hands back the memo of the first note
 * that opens.
 */
#include "messenger_shielded/sapling_memo.h"

#include "base/secret.h"
#include "sapling/note_decryption.h"

namespace messenger_shielded {

// The public header states these sizes itself, so a difference from the sapling library has to
// stop the build.
static_assert(kSaplingNoteCiphertextBytes == sapling::kNoteCiphertextBytes);
static_assert(kSaplingMemoBytes == sapling::kMemoBytes);

std::optional<SaplingMemo> decrypt_sapling_memo(
    std::span<const uint8_t, 32> ivk, std::span<const uint8_t, 32> cmu,
    std::span<const uint8_t, 32> ephemeral_key,
    std::span<const uint8_t, kSaplingNoteCiphertextBytes> ciphertext) {
  // A note of either plaintext version is read, whatever the height of its block.
  for (const auto rule : {sapling::Zip212::Enforced, sapling::Zip212::GracePeriod}) {
    auto note = sapling::try_sapling_note_decryption(ivk, cmu, ephemeral_key, ciphertext, rule);
    if (!note) continue;
    SaplingMemo memo = note->memo;
    // The memo is copied out first, because this clears the whole decrypted note.
    base::wipe(&*note, sizeof(*note));
    return memo;
  }
  return std::nullopt;
}

}  // namespace messenger_shielded
