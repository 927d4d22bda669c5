/*
 * Keeps the highest chain tip heard of in the store and caps how far one announcement can raise
 * it, measured from the higher of the stored proven height and the stored tip. A height that is
 * absent or of the wrong size counts as 0.
 */
#include "messenger_app/chain_heights/chain_heights.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/little_endian.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {

namespace {

std::optional<uint64_t> stored_height(messenger_store::EncryptedDb& db, std::string_view key) {
  const auto value = messenger_store::get_blob(db, key);
  if (!value || value->size() != sizeof(uint64_t)) return std::nullopt;
  return base::read_le<uint64_t>(value->data());
}

}  // namespace

uint64_t note_observed_chain_tip(messenger_store::EncryptedDb& db, uint64_t announced_tip) {
  const auto observed = stored_height(db, kObservedTipKey);
  const uint64_t known =
      std::max(stored_height(db, kProvenHeightKey).value_or(0), observed.value_or(0));
  const uint64_t epochs = known / kEpochBlocks + 2;
  // Last height of the epoch after the known one: with epochs of 100 blocks, known 250 gives 4 *
  // 100 - 1 = 399.
  const uint64_t limit = epochs > std::numeric_limits<uint64_t>::max() / kEpochBlocks
                             ? std::numeric_limits<uint64_t>::max() - 1
                             : epochs * kEpochBlocks - 1;
  const uint64_t value = std::max(std::min(announced_tip, limit), observed.value_or(0));
  base::Bytes bytes;
  base::append_le(bytes, value);
  (void)messenger_store::put_blob(db, kObservedTipKey, bytes);
  return value;
}

}  // namespace messenger_app::registration
