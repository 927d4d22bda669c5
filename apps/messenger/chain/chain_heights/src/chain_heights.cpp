/*
 * Keeps two block heights in the profile database, a proven one and an observed tip, each as an
 * eight-byte little-endian value. Both writers read before they write and store the larger value,
 * so neither height goes down. An announced tip is also capped by a limit computed from the larger
 * stored height, so one announcement can move it only a bounded way. A failed read stops the
 * writers from storing, while the replacement height counts it as zero.
 */
#include "messenger_app/chain_heights/chain_heights.h"

#include <algorithm>
#include <limits>

#include "base/little_endian.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {

namespace {

// Nothing for an absent value or one of another length; the store's error for a failed read.
messenger_store::Result<std::optional<uint64_t>> read_height(messenger_store::EncryptedDb& db,
                                                             std::string_view key) {
  const auto value = TRY(messenger_store::read_blob(db, key));
  // The length is checked before decoding, which needs all eight bytes.
  if (!value || value->size() != sizeof(uint64_t)) return std::optional<uint64_t>();
  return std::optional<uint64_t>(base::read_le<uint64_t>(value->data()));
}

uint64_t height_or_zero(messenger_store::EncryptedDb& db, std::string_view key) {
  auto height = read_height(db, key);
  // A failed read and an absent value both become 0 here, so this suits callers that only read.
  return height ? height->value_or(0) : 0;
}

void write_height(messenger_store::EncryptedDb& db, std::string_view key, uint64_t value) {
  base::Bytes bytes;
  base::append_le(bytes, value);
  (void)messenger_store::put_blob(db, key, bytes);
}

// The last height of the epoch after the next one past `known`, saturating near the top.
uint64_t observed_limit(uint64_t known) {
  // With 10,080 blocks to an epoch, known 20,159 gives 1 + 2 = 3 epochs and the limit 30,239;
  // known 20,160 gives 4 and 40,319.
  const uint64_t epochs = known / kEpochBlocks + 2;
  // Dividing the maximum tests for overflow without performing the multiplication that would wrap.
  return epochs > std::numeric_limits<uint64_t>::max() / kEpochBlocks
             ? std::numeric_limits<uint64_t>::max() - 1
             : epochs * kEpochBlocks - 1;
}

}  // namespace

uint64_t note_chain_height(messenger_store::EncryptedDb& db, uint64_t height) {
  auto stored = read_height(db, kProvenHeightKey);
  // The unread height may be the higher one, so nothing is written and the caller gets its own
  // value back.
  if (!stored) return height;
  const uint64_t value = std::max(stored->value_or(0), height);
  write_height(db, kProvenHeightKey, value);
  return value;
}

std::optional<uint64_t> last_known_chain_height(messenger_store::EncryptedDb& db) {
  auto height = read_height(db, kProvenHeightKey);
  if (!height) return std::nullopt;
  return *height;
}

uint64_t note_observed_chain_tip(messenger_store::EncryptedDb& db, uint64_t announced_tip) {
  const auto observed = read_height(db, kObservedTipKey);
  const auto proven = read_height(db, kProvenHeightKey);
  // Without both heights the cap falls back to that of an empty database, 20,159, and the result
  // is not stored.
  if (!observed || !proven) return std::min(announced_tip, observed_limit(0));
  const uint64_t known = std::max(proven->value_or(0), observed->value_or(0));
  // The cap applies to the announcement first; the outer maximum then keeps a higher stored tip,
  // so 4,000 announced over 5,000 stored stays 5,000.
  const uint64_t value =
      std::max(std::min(announced_tip, observed_limit(known)), observed->value_or(0));
  write_height(db, kObservedTipKey, value);
  return value;
}

uint64_t bundle_replacement_height(messenger_store::EncryptedDb& db) {
  return std::max(height_or_zero(db, kProvenHeightKey), height_or_zero(db, kObservedTipKey));
}

}  // namespace messenger_app::registration
