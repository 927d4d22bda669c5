// A stand-in gateway serving a generated roster chain on the routes a relay's chain source
// reads: the epoch-boundary roster or its refusal, the snapshot with the registry it is rebuilt
// from, and the anchor answer. Linked by tests only; the gateway's own locking applies.
#pragma once

#include <cstdint>

#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_registration/testing/roster_fixture.h"

namespace messenger_gateway_client::testing {

// No boundary yet (404 "RosterBoundaryNotYet"); the snapshot and the anchor answer name the
// chain's anchor `confirmations` deep, the registry lists its members.
void serve_projection(FakeGateway& gateway,
                      const messenger_registration::testing::RosterChain& chain,
                      int64_t confirmations = 60);

// The chain's boundary answer (60 deep), with the projection routes as serve_projection.
void serve_boundary(FakeGateway& gateway,
                    const messenger_registration::testing::RosterChain& chain);

}  // namespace messenger_gateway_client::testing
