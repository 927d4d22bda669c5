#include "messenger_relay_server/descriptor_refresh.h"

#include <algorithm>
#include <variant>

#include "messenger_gateway_client/gateway_client.h"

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
  auto reply = client.roster_boundary(messenger_registration::roster::release_roster_networks(),
                                      stop);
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

GatewayDescriptors harvest(const GatewayClient& client, std::stop_token stop) {
  auto answer = client.get_route_raw(kDescriptorsRoute, std::move(stop));
  if (!answer) return {{}, {{"*", messenger_gateway_client::display(answer.error())}}};
  if (answer->first != 200) {
    return {{},
            {{"*", "шлюз ответил " + std::to_string(answer->first) + " на " +
                       std::string(kDescriptorsRoute)}}};
  }
  auto read = descriptors_from_gateway_body(answer->second);
  if (!read) return {{}, {{"*", read.error()}}};
  return std::move(read).value();
}

}  // namespace

base::Result<ChainDescriptors, AnchorSource> fetch_chain_descriptors(
    const chain_roster::ChainRosterConfig& config, const std::vector<IdentityKey>& verified,
    std::stop_token stop) {
  auto client = chain_roster::bound_gateway_client(config);
  if (!client) return base::fail(gateway_failed(chain_roster::door_refusal(config.gateway_url,
                                                                            client.error())));
  ChainDescriptors out;
  out.chain = TRY(chain_anchors(*client, verified, stop));
  out.harvested = harvest(*client, stop);
  auto everyone = std::ranges::find_if(out.harvested.failures,
                                       [](const Named& f) { return f.first == "*"; });
  if (everyone != out.harvested.failures.end()) {
    std::string reason = everyone->second;
    out.harvested.failures.clear();
    for (const auto& anchor : out.chain.anchors) {
      out.harvested.failures.push_back({hex(anchor.relay_pubkey), reason});
    }
  }
  return out;
}

}  // namespace messenger_relay_server::roster_descriptors
