/*
 * Runs the handshake once over the rosters that gateways state, without anchor proofs or retries.
 * Each gateway with a url gives either a claim or a refusal, and handshake_from_answers compares
 * the claims with the harvested descriptors. A failure of that comparison is passed through
 * told_by together with the harvest.
 */
#include "messenger_app/first_contact/network_handshake.h"

#include <vector>

#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_gateway_client/gateway_error.h"

namespace messenger_app::first_contact {

namespace gw = messenger_gateway_client;

base::Result<AcceptedNetwork, RosterHandshakeError> network_handshake_via(
    std::span<const GatewayTarget> gateways, std::span<const SourceRefusal> dropped,
    std::string_view mailbox, std::string_view network,
    const messenger_relay_client::TransportConfig& transport, const DescriptorHarvest& harvest,
    std::stop_token stop) {
  // The list starts with sources dropped earlier, so a shortage of claims is reported with those
  // reasons as well.
  std::vector<SourceRefusal> refusals(dropped.begin(), dropped.end());
  std::vector<GatewayRosterClaim> claims;
  for (const auto& target : gateways) {
    if (target.url.empty()) continue;
    auto client = gateway_client_for(target, transport);
    if (!client) {
      refusals.push_back({target.url, gw::debug(client.error())});
      continue;
    }
    auto roster = client->roster_v2(stop);
    // Tested before the roster result, so a request ended by the stop counts as a cancellation and
    // not as the gateway's refusal.
    if (stop.stop_requested()) return base::fail(RosterHandshakeError{RosterHandshakeError::Cancelled{}});
    if (!roster) {
      refusals.push_back({target.url, gw::debug(roster.error())});
      continue;
    }
    claims.push_back({target.url, std::move(roster).value()});
  }
  // Agreement takes two sources, so with three gateways and two refusals the one remaining claim
  // is not enough. The descriptors are not parsed in that case, and the error carries the
  // refusals, the count of 1 and the needed 2.
  if (claims.size() < 2) {
    return base::fail(RosterHandshakeError{
        RosterHandshakeError::TooFewClaims{std::move(refusals), claims.size(), 2}});
  }
  auto descriptors = descriptors_from_blobs(harvest.found);
  auto accepted = handshake_from_answers(claims, descriptors, mailbox, network);
  if (!accepted) return base::fail(RosterHandshakeError::told_by(std::move(accepted).error(), harvest));
  return std::move(accepted).value();
}

}  // namespace messenger_app::first_contact
