// What resolving a commitment yields: the hits a gateway vouched for and the first of them that
// confirmed on the chain. A plain value, apart from the resolution itself
// (commitment_resolution.h) so that the interfaces that only pass it on stay free of the gateway
// client.
#pragma once

#include <optional>
#include <vector>

#include "messenger_gateway_client/registration_lookup.h"

namespace messenger_app::registration {

struct CommitmentResolution {
  std::vector<messenger_gateway_client::RegistrationHit> hits;
  std::optional<messenger_gateway_client::ConfirmedRegistration> confirmed;
};

}  // namespace messenger_app::registration
