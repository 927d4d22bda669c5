// How the registration code resolves a commitment through one gateway: the index's hits, kept
// only when the gateway vouches for them (an empty answer counts only as "Unproven/Absence"),
// and the first candidate that confirms, with the Russian texts shown when it cannot. Runs on
// the worker's thread; every step first looks at the job's stop token and hands it to each
// request, so a raised stop abandons the resolution mid-request.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/registration/commitment_hits.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_gateway_client/gateway_client.h"

namespace messenger_app::registration {

// The hits of lookup_commitment that may be believed: the hits, or an empty list when the
// gateway answered "Unproven/Absence"; the refusal text otherwise.
base::Result<std::vector<gw::RegistrationHit>, std::string> vouched_commitment_hits(
    const gw::GatewayClient& client, std::string_view commitment, std::stop_token stop = {});

// Builds the client of a gateway base (the first-contact builder that applies the settled key
// pins, in the program).
using GatewayClientFor =
    std::function<base::Result<gw::GatewayClient, gw::GatewayError>(std::string_view base)>;

// The hits and the first confirmed candidate, or the text shown to the user; nothing when the
// stop was raised.
std::optional<base::Result<CommitmentResolution, std::string>> resolve_by_commitment(
    const GatewayClientFor& client_for, std::string_view base, std::string_view commitment,
    std::stop_token stop);

}  // namespace messenger_app::registration
