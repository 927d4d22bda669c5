/*
 * Installs the roster answers for a chain on a FakeGateway, in one of two states. serve_projection
 * offers the snapshot, registry and anchor while the boundary path answers 404; serve_boundary
 * adds the boundary answer to these.
 */
#include "messenger_gateway_client/testing/roster_gateway.h"

#include "messenger_gateway_client/testing/roster_answers.h"

namespace messenger_gateway_client::testing {

void serve_projection(FakeGateway& gateway,
                      const messenger_registration::testing::RosterChain& chain,
                      int64_t confirmations) {
  const RawRosterAnchorResponse anchor = anchor_answer(chain, confirmations);
  RawRosterSnapshot snapshot = snapshot_answer(chain);
  // Replaces the snapshot's default anchor, so that it shows the same confirmations as the anchor
  // endpoint.
  snapshot.anchor = anchor.anchor;
  gateway.answer("/network/roster/boundary",
                 {.status = 404, .body = R"({"message":"RosterBoundaryNotYet"})"});
  gateway.answer_json("/network/roster/snapshot", to_json(snapshot));
  gateway.answer_json("/network/relays", to_json(registry_answer(chain)));
  gateway.answer_json("/network/roster/anchor", to_json(anchor));
}

void serve_boundary(FakeGateway& gateway,
                    const messenger_registration::testing::RosterChain& chain) {
  // This must come first, because it puts the 404 on the boundary path that the next line answers
  // for real.
  serve_projection(gateway, chain);
  gateway.answer_json("/network/roster/boundary", to_json(boundary_answer(chain)));
}

}  // namespace messenger_gateway_client::testing
