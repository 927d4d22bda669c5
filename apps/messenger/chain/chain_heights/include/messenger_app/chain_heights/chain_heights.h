// The chain heights a profile knows: the highest proven one ("chain_height_proven") and the
// highest tip a gateway announced ("chain_tip_observed"), each an unsigned 64-bit number in 8
// bytes little-endian; a value of another length or a missing one counts as absent. Both only
// grow: a note whose read fails writes nothing. Functions over a borrowed database; the
// database's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kProvenHeightKey = "chain_height_proven";
inline constexpr std::string_view kObservedTipKey = "chain_tip_observed";
// The unit in which prekeys and mailbox epochs are counted.
inline constexpr uint64_t kEpochBlocks = 10'080;

// Raises the proven height to `height` (written back also when unchanged) and answers the
// stored value. When the stored value cannot be read nothing is written and `height` is
// answered; store errors are otherwise ignored.
uint64_t note_chain_height(messenger_store::EncryptedDb& db, uint64_t height);
// The proven height; nothing when absent, malformed or unreadable.
std::optional<uint64_t> last_known_chain_height(messenger_store::EncryptedDb& db);

// Keeps an announced, unproven tip, clamped to the last height of the epoch after the next one
// (counted from the higher known height) so that a gateway can move the schedule forward by
// about two epochs at most; never lowers the stored value. Answers the stored value. When a
// known height cannot be read nothing is written and the tip clamped from height 0 is answered.
uint64_t note_observed_chain_tip(messenger_store::EncryptedDb& db, uint64_t announced_tip);

// The larger of the proven and the observed height, each 0 when absent or unreadable: the height
// against which bundles are replaced and from which mailbox epochs are counted.
uint64_t bundle_replacement_height(messenger_store::EncryptedDb& db);
inline uint64_t mailbox_epoch_height(messenger_store::EncryptedDb& db) {
  return bundle_replacement_height(db);
}

}  // namespace messenger_app::registration
