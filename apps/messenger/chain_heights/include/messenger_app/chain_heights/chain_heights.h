// The chain heights a profile knows: the highest proven one ("chain_height_proven") and the
// highest tip a gateway announced ("chain_tip_observed"), each an unsigned 64-bit number in 8
// bytes little-endian; a value of another length, a missing one and a failed read count as
// absent. Both only grow. Functions over a borrowed database; the database's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kProvenHeightKey = "chain_height_proven";
inline constexpr std::string_view kObservedTipKey = "chain_tip_observed";
inline constexpr uint64_t kEpochBlocks = 10'080;

// Keeps an announced, unproven tip, clamped to the last height of the epoch after the next one
// (counted from the higher known height) so that a gateway can move the schedule forward by
// about two epochs at most; never lowers the stored value. Answers the stored value; store
// errors are ignored.
uint64_t note_observed_chain_tip(messenger_store::EncryptedDb& db, uint64_t announced_tip);

}  // namespace messenger_app::registration
