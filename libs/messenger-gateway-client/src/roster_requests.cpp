// The roster routes a chain-first handshake and the relay's chain roster refresh ask: the
// epoch-boundary roster, the roster's anchor, the snapshot and the registry it is rebuilt from.
#include "messenger_gateway_client/gateway_client.h"

namespace messenger_gateway_client {

namespace roster = messenger_registration::roster;
// Inside the client the plain name is the member function.
namespace boundary = roster_boundary;

// Gives the base cap plus an allowance per member, saturating at UINT64_MAX. Zero members give the
// base cap itself.
uint64_t roster_body_cap(uint64_t base_cap, uint64_t members) {
  const uint64_t most = UINT64_MAX - base_cap;
  // Dividing the remaining room before multiplying keeps the product and the sum from wrapping
  // round to a small cap.
  if (members > most / kRosterBodyBytesPerMember) return UINT64_MAX;
  return base_cap + members * kRosterBodyBytesPerMember;
}

// A status other than 200 is not an error here: it returns a `BoundaryReply` holding the refusal.
// The body is therefore read before the status is judged, and the status is saved before the
// response is moved away.
base::Result<roster_boundary::BoundaryReply, GatewayError> GatewayClient::roster_boundary(
    const roster::RosterNetworks& networks, std::stop_token stop) const {
  const Hash32 genesis = TRY(bound_genesis());
  http::Response response = TRY(get(base_ + std::string(boundary::kBoundaryRoute), stop));
  const auto status = uint16_t(response.status());
  const base::Bytes body = TRY(read_capped_body(std::move(response)));
  if (status != 200) return boundary::BoundaryReply(boundary::refusal_from_status(status, body));
  return boundary::BoundaryReply(
      TRY(boundary::RosterBoundaryAnswer::from_wire(body, genesis, networks)));
}

base::Result<RosterAnchorAnswer, GatewayError> GatewayClient::roster_anchor(
    std::stop_token stop) const {
  RawRosterAnchorResponse response =
      TRY(get_json<RawRosterAnchorResponse>("/network/roster/anchor", std::move(stop)));
  std::optional<RosterAnchor> anchor;
  // A response without an anchor is a success with an empty optional, while an anchor that is
  // present but malformed fails the call. The raw one is copied, as the whole response is returned
  // too.
  if (response.anchor) anchor = TRY(anchor_from_raw(*response.anchor));
  return RosterAnchorAnswer{std::move(response), std::move(anchor)};
}

base::Result<RosterRegistry, GatewayError> GatewayClient::roster_registry(
    std::stop_token stop) const {
  http::Response response = TRY(get(base_ + "/network/relays", std::move(stop)));
  TRY(check_success(response));
  const base::Bytes body = TRY(read_capped_body(std::move(response)));
  return RosterRegistry::from_wire(body);
}

// Asks for the snapshot first, because its member count sets the size limit for the registry
// request. Both parts are then verified together against the bound genesis.
base::Result<VerifiedRosterMembers, GatewayError> GatewayClient::roster_members(
    const roster::RosterNetworks& networks, std::stop_token stop) const {
  const Hash32 genesis = TRY(bound_genesis());
  http::Response response = TRY(get(base_ + "/network/roster/snapshot", stop));
  TRY(check_success(response));
  const base::Bytes body = TRY(read_capped_body(std::move(response)));
  RosterSnapshot snapshot = TRY(RosterSnapshot::from_wire(body));
  // The larger cap is set on a copy, so this client keeps its own limit for other requests.
  GatewayClient sized = *this;
  sized.with_body_cap(roster_body_cap(max_body_bytes_, snapshot.member_count));
  const RosterRegistry registry = TRY(sized.roster_registry(std::move(stop)));
  return roster_members_verified_from_parts(std::move(snapshot), registry, genesis, networks);
}

}  // namespace messenger_gateway_client
