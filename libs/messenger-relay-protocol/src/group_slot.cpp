#include "messenger_relay_protocol/group_slot.h"

#include "base/canonical.h"

namespace messenger_relay_protocol::group_slot {

base::Bytes GroupSlotMessageV2::canonical_bytes() const {
  base::CanonicalWriter w;
  w.u16(v).text(slot_id).u64(seq).bytes(descriptor);
  return w.take();
}

}  // namespace messenger_relay_protocol::group_slot
