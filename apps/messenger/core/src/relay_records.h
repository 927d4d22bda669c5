// A relay-list sync's outcome between the face's enumeration and the coordination's, for every
// family that records one: the two hold the same values in the same order.
#pragma once

#include "messenger_app/face/relays.h"
#include "messenger_app/relay_coordinator/sync_outcomes.h"

namespace messenger_app::face {

static_assert(uint8_t(SyncOutcome::RejectedRefusedBase) ==
                  uint8_t(relay_coordinator::SyncOutcome::RejectedRefusedBase) &&
              uint8_t(SyncOutcome::StoreFailed) ==
                  uint8_t(relay_coordinator::SyncOutcome::StoreFailed));

inline SyncOutcome face_outcome(relay_coordinator::SyncOutcome outcome) {
  return SyncOutcome(outcome);
}
inline relay_coordinator::SyncOutcome core_outcome(SyncOutcome outcome) {
  return relay_coordinator::SyncOutcome(outcome);
}

}  // namespace messenger_app::face
