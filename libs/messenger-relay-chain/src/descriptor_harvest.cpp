#include <algorithm>
#include <variant>

#include "messenger_gateway_client/gateway_client.h"
#include "messenger_relay_server/descriptor_refresh.h"

namespace messenger_relay_server::roster_descriptors {

namespace {

using messenger_gateway_client::GatewayClient;
namespace boundary = messenger_gateway_client::roster_boundary;

AnchorSource gateway_failed(std::string text) {
  return {AnchorSource::Kind::Gateway, std::move(text)};
}

base::Result<ChainAnchors, AnchorSource> from_roster_v2(const GatewayClient& client,
                                                        const std::vector<IdentityKey>& verified,
                                                        std::stop_token stop) {
  auto roster = client.roster_v2(std::move(stop));
  if (!roster) return base::fail(gateway_failed(messenger_gateway_client::display(roster.error())));
  return anchors_from_roster_v2(*roster, verified);
}

base::Result<ChainAnchors, AnchorSource> chain_anchors(const GatewayClient& client,
                                                       const std::vector<IdentityKey>& verified,
                                                       std::stop_token stop) {
  auto reply =
      client.roster_boundary(messenger_registration::roster::release_roster_networks(), stop);
  if (!reply) return base::fail(gateway_failed(messenger_gateway_client::display(reply.error())));
  if (auto* answer = std::get_if<boundary::RosterBoundaryAnswer>(&*reply)) {
    return anchors_from_roster_v2(answer->roster, verified);
  }
  const auto& refusal = std::get<boundary::BoundaryRefusal>(*reply);
  switch (refusal.kind) {
    case boundary::BoundaryRefusal::Kind::NotYet:
      return from_roster_v2(client, verified, stop);
    case boundary::BoundaryRefusal::Kind::RouteUnsupported: {
      // An older gateway: the roster v2 stands in only while the chain names no anchor, since
      // its TREP records are the tip's and not the boundary's.
      auto anchor = client.roster_anchor(stop);
      if (!anchor) {
        return base::fail(gateway_failed(messenger_gateway_client::display(anchor.error())));
      }
      if (!anchor->anchor) return from_roster_v2(client, verified, stop);
      return base::fail(gateway_failed(boundary::display(refusal)));
    }
    case boundary::BoundaryRefusal::Kind::Failed:
      break;
  }
  return base::fail(gateway_failed(boundary::display(refusal)));
}

GatewayDescriptors harvest(const GatewayClient& client, const WantedRelays& wanted,
                           std::stop_token stop) {
  auto answer = client.get_route_raw(kDescriptorsRoute, std::move(stop));
  if (!answer) return {{}, {{"*", messenger_gateway_client::display(answer.error())}}};
  if (answer->first != 200) {
    return {{},
            {{"*", "шлюз ответил " + std::to_string(answer->first) + " на " +
                       std::string(kDescriptorsRoute)}}};
  }
  auto read = descriptors_from_gateway_body(answer->second, wanted);
  if (!read) return {{}, {{"*", read.error()}}};
  return std::move(read).value();
}

}  // namespace

base::Result<ChainAnchors, AnchorSource> fetch_chain_anchors(
    const chain_roster::ChainRosterConfig& config, const std::vector<IdentityKey>& verified,
    std::stop_token stop) {
  auto client = chain_roster::roster_gateway_client(config);
  if (!client) {
    return base::fail(
        gateway_failed(chain_roster::door_refusal(config.gateway_url, client.error())));
  }
  return chain_anchors(*client, verified, std::move(stop));
}

GatewayDescriptors harvest_descriptors(const chain_roster::ChainRosterConfig& config,
                                       const ChainAnchors& chain, const WantedRelays& wanted,
                                       std::stop_token stop) {
  GatewayDescriptors out;
  if (auto client = chain_roster::roster_gateway_client(config)) {
    out = harvest(*client, wanted, std::move(stop));
  } else {
    out.failures = {{"*", chain_roster::door_refusal(config.gateway_url, client.error())}};
  }
  auto everyone = std::ranges::find_if(out.failures, [](const Named& f) { return f.first == "*"; });
  if (everyone != out.failures.end()) {
    std::string reason = everyone->second;
    out.failures.clear();
    for (const auto& anchor : chain.anchors)
      out.failures.push_back({hex(anchor.relay_pubkey), reason});
  }
  return out;
}

}  // namespace messenger_relay_server::roster_descriptors
