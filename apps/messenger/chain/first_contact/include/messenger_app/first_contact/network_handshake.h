// The roster handshake after a signed relay list was adopted: every known gateway is asked for
// its roster reading, one after the other, and two or more readings are cross-checked against
// the descriptors harvested from the relay-list sources. Blocks its thread; the stop token
// reaches every request.
#pragma once

#include <span>
#include <stop_token>
#include <string_view>

#include "base/result.h"
#include "messenger_app/first_contact/descriptor_harvest.h"
#include "messenger_app/first_contact/gateway_targets.h"
#include "messenger_app/first_contact/roster_handshake.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::first_contact {

// Gateways in order (an empty base skipped); a gateway whose client cannot be built or whose
// reading fails adds (base, the error's debug form) to the refusals that follow `dropped`.
// Fewer than two readings: TooFewClaims with the refusals, the readings counted and 2 needed.
// A NoDescriptor error carries the harvest's misses.
base::Result<AcceptedNetwork, RosterHandshakeError> network_handshake_via(
    std::span<const GatewayTarget> gateways, std::span<const SourceRefusal> dropped,
    std::string_view mailbox, std::string_view network,
    const messenger_relay_client::TransportConfig& transport, const DescriptorHarvest& harvest,
    std::stop_token stop = {});

}  // namespace messenger_app::first_contact
