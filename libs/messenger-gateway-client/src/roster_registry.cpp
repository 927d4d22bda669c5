/*
 * Parses the relay registry from a JSON body, reporting any parse failure as Malformed without the
 * JSON detail.
 */
#include "messenger_gateway_client/roster_registry.h"

namespace messenger_gateway_client {

base::Result<RosterRegistry, GatewayError> RosterRegistry::from_wire(base::ByteView body) {
  auto registry = wire_json::from_json<RosterRegistry>(body);
  if (!registry) return base::fail(GatewayError(GatewayError::Kind::Malformed));
  return std::move(registry).value();
}

}  // namespace messenger_gateway_client
