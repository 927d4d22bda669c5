/*
 * Places a sealed invite on the first relay of a list and fetches it back by its typed code.
 * Fetching normalises the code, derives its storage id and key, gets the blob over an onion route
 * or directly as the transport setting demands, and opens it locally. Publisher and reader must
 * have the same relay at the front of their lists, since no other relay is asked for the invite.
 */
#include "messenger_app/invites/invite_swarm.h"

#include "messenger_app/onion/onion_route.h"
#include "messenger_app/onion/onion_transport.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_relay_client/onion_payload.h"

namespace messenger_app::invite_code {
namespace {

namespace rc = messenger_relay_client;
namespace proto = messenger_relay_protocol;
using messenger_registration::onion::OnionHop;

bool not_found(const rc::RelayClientError& error) {
  return error.kind() == rc::RelayClientError::Kind::NotFound;
}

// The list must not be empty, because front() of an empty span is undefined; both public
// operations check this before they get here.
base::Result<rc::RelayClient, std::string> holder_client(std::span<const std::string> bases,
                                                         const rc::TransportConfig& transport) {
  auto client = swarm_routing::relay_client(bases.front(), transport);
  if (!client) return base::fail(rc::debug(client.error()));
  return std::move(client).value();
}

base::Result<base::Bytes, std::string> fetch_over_onion(std::span<const std::string> bases,
                                                        std::string_view storage_id,
                                                        const rc::TransportConfig& transport,
                                                        std::stop_token stop) {
  // An onion-only setting builds its route under the onion rules (TLS or loopback hops).
  rc::TransportConfig routed = transport;
  // The stricter rule is set on a copy before the route is built, and the same copy is used for
  // the round trip, so route and request follow the same rules.
  routed.require_tls_hops = true;
  auto hops = onion_route_ending_at_the_holder(bases, routed, stop);
  if (!hops) return base::fail(std::string(kNoOnionRouteToHolder));
  proto::OnionTerminalRequest request{proto::OnionTerminalRequest::Invite{std::string(storage_id)}};
  auto reply = messaging::onion_terminal_roundtrip(rc::onion_terminal_payload(request), *hops,
                                                   routed, std::move(stop));
  if (reply) return std::move(reply).value();
  // The failure may come from the onion layer or from the relay client. Only a relay client's
  // NotFound means that the invite is gone; everything else is reported as debug text.
  const auto* relay_error = std::get_if<rc::RelayClientError>(&reply.error().payload);
  if (relay_error && not_found(*relay_error)) return base::fail(std::string(kInviteGone));
  return base::fail(messaging::debug(reply.error()));
}

base::Result<base::Bytes, std::string> fetch_directly(std::span<const std::string> bases,
                                                      std::string_view storage_id,
                                                      const rc::TransportConfig& transport,
                                                      std::stop_token stop) {
  auto client = TRY(holder_client(bases, transport));
  auto blob = client.fetch_invite(storage_id, std::move(stop));
  if (blob) return std::move(blob).value();
  // Gives the same text as the onion path, so callers see one message for a missing invite
  // whichever way it was fetched.
  if (not_found(blob.error())) return base::fail(std::string(kInviteGone));
  return base::fail(rc::display(blob.error()));
}

}  // namespace

base::Result<proto::InvitePutResponse, std::string> publish_invite_swarm(
    const MintedInvite& invite, std::span<const std::string> bases,
    const rc::TransportConfig& transport, uint64_t ttl_secs, uint32_t uses, std::stop_token stop) {
  if (bases.empty()) return base::fail(std::string(kNoRelaysToPublish));
  auto client = TRY(holder_client(bases, transport));
  auto stored =
      client.upload_invite(invite.storage_id, ttl_secs, uses, invite.blob, std::move(stop));
  if (!stored) return base::fail(rc::display(stored.error()));
  return std::move(stored).value();
}

std::optional<std::vector<OnionHop>> onion_route_ending_at_the_holder(
    std::span<const std::string> bases, const rc::TransportConfig& transport,
    std::stop_token stop) {
  // Must come first: the range below starts at begin() + 1, which does not exist in an empty list.
  if (bases.empty()) return std::nullopt;
  // For relays A, B, C, D the upper bound is min(4, 3) = 3, so B and C are taken and A is
  // appended, giving the route B, C, A. Two relays give B, A. The holder has to be last because
  // the last hop answers the request.
  std::vector<std::string> hops(bases.begin() + 1,
                                bases.begin() + std::min<size_t>(bases.size(), 3));
  hops.push_back(bases.front());
  return messaging::build_onion_route(hops, transport, transport.use_proxy, std::move(stop));
}

base::Result<base::Bytes, std::string> resolve_invite_swarm(std::string_view typed_code,
                                                            std::span<const std::string> bases,
                                                            const rc::TransportConfig& transport,
                                                            std::stop_token stop) {
  // Malformed text is turned away here, before the costly key derivation.
  auto symbols = normalize_code(typed_code);
  if (!symbols) return base::fail(std::string(kMalformedCode));
  const InviteMaterial material = derive_invite_material(*symbols);
  if (bases.empty()) return base::fail(std::string(kNoRelaysToResolve));
  base::Bytes blob;
  // There is no fallback from onion to direct: a failed route ends the call, because a direct
  // request would show the relay the caller's address.
  if (transport.onion_only)
    blob = TRY(fetch_over_onion(bases, material.storage_id, transport, std::move(stop)));
  else
    blob = TRY(fetch_directly(bases, material.storage_id, transport, std::move(stop)));
  // The key is used only on this side; the relay was sent the storage id alone. A failure here
  // means that a blob was found but did not authenticate under the key of this code.
  auto payload = open_invite(blob, material.sealing_key.view());
  if (!payload) return base::fail(std::string(kCannotOpen));
  return std::move(*payload);
}

}  // namespace messenger_app::invite_code
