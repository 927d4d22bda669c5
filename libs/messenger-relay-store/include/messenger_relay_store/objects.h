// The records that the relay store's object operations answer: a stored blob, a read slot and a
// granted invite, with the fixed lives and bounds of those objects. Plain values; any thread.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace messenger_relay_store {

// A blob or an invite lives at least this long past its minute-rounded creation.
inline constexpr int64_t kMinObjectLifeSecs = 60;
// A device list, group relay or cloud backup lives this long after each write (and a cloud
// backup also after each download).
inline constexpr int64_t kSlotLifeSecs = 31536000;
// Slot and invite ids are 1 to this many bytes long.
inline constexpr size_t kMaxSlotIdBytes = 128;
// Most rows of one slot table.
inline constexpr int64_t kMaxSlotRows = 100000;
// Ceiling of the prekey and slot byte caps (each is max_db_bytes / 8 under it).
inline constexpr int64_t kObjectByteCapCeiling = int64_t(1) << 30;

// The outcome of storing a blob.
struct StoredObject {
  uint64_t size_bytes = 0;  // as stored; a negative stored value reads 0
  int64_t created_at = 0;
  int64_t expires_at = 0;
  uint32_t size_bucket = 0;   // the size class of size_bytes
  bool newly_stored = false;  // false when the blob was there already
};

// A slot's bytes with the deadline they are kept until.
struct SlotRead {
  base::Bytes bytes;
  int64_t expires_at = 0;
};

// What an invite was granted: the life and uses as clamped (without the 60-second floor of
// the life) and the resulting deadline.
struct InviteGrant {
  uint64_t ttl_secs = 0;
  uint32_t uses = 0;
  int64_t expires_at = 0;
};

}  // namespace messenger_relay_store
