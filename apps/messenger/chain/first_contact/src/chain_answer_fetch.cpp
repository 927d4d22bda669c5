// One gateway's roster answer for the chain-first handshake: the epoch-boundary roster, else the
// anchor, snapshot, registry and roster reading, with what the anchor's coinbase proves.
#include <utility>

#include "bound_client.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_registration/roster.h"

namespace messenger_app::first_contact {

namespace gw = messenger_gateway_client;
namespace roster = messenger_registration::roster;
using messenger_gateway_client::roster_boundary::BoundaryRefusal;

namespace {

// The display text, a blank, and the debug form in parentheses.
std::string with_debug(const GatewayError& error) {
  return gw::display(error) + " (" + gw::debug(error) + ")";
}

}  // namespace

// Unproven is a success value here, since a caller can still judge such an answer by the
// unanchored window, while failure means the gateway could not back a final anchor. Confirmations
// are tested first, so an anchor that is not final costs no request. A final one needs both the
// raw coinbase bytes and an inclusion proof before its attestation is read.
base::Result<AnchorEvidence, std::string> anchor_evidence(const gw::RosterAnchor& anchor,
                                                          const GatewayClient& client,
                                                          ProvenHeaders& headers,
                                                          std::stop_token stop) {
  if (!anchor_is_final(anchor.confirmations)) {
    return AnchorEvidence{AnchorEvidence::Unproven{
        "якорь на высоте " + std::to_string(anchor.height) + " имеет " +
            std::to_string(anchor.confirmations) + " подтверждений при нужных " +
            std::to_string(roster::kAnchorFinalDepth),
        anchor.confirmations}};
  }
  // The token is passed as a copy because the proving request below needs it too and takes it by
  // move.
  auto included = client.verify_inclusion_with_tx(anchor.coinbase_txid, stop);
  if (!included) return base::fail(gw::debug(included.error()));
  // Inclusion may succeed without the transaction bytes. That ends in failure, not Unproven, since
  // there is nothing to read the attestation from.
  const auto coinbase = included->raw_tx();
  if (!coinbase) return base::fail(std::string("шлюз не отдал байты coinbase граничного блока"));
  auto proof = client.verify_inclusion_proving(anchor.coinbase_txid, headers, std::move(stop));
  if (!proof) return base::fail(gw::debug(proof.error()));
  // The height kept in Proven comes from this proof, not from the height the gateway named in the
  // anchor.
  const auto& [inclusion, height] = *proof;
  // The last argument is true when the proof puts the transaction anywhere but index 0, the
  // coinbase slot of a block: index 0 passes false, index 3 passes true.
  auto attestation =
      roster::attestation_from_anchored_coinbase(*coinbase, inclusion.txid, inclusion.index != 0);
  if (!attestation) return base::fail(std::string(attestation.error()));
  return AnchorEvidence{AnchorEvidence::Proven{height, anchor.confirmations, *attestation}};
}

// A failure string here becomes one gateway's refusal in the round, so the other gateways still
// count. A boundary roster returns early; otherwise anchor, members and roster are read one after
// another, and the first error ends the fetch.
base::Result<ChainRosterAnswer, std::string> fetch_chain_answer(const GatewayTarget& target,
                                                                const ChainContext& chain,
                                                                std::stop_token stop) {
  const GatewayClient client = TRY(bound_client(target, chain));
  // The genesis binding is checked before any roster request, so a client without a usable one
  // asks for nothing.
  if (auto genesis = client.bound_genesis(); !genesis)
    return base::fail(with_debug(genesis.error()));

  auto boundary = client.roster_boundary(chain.networks, stop);
  if (!boundary) return base::fail(with_debug(boundary.error()));
  // The pointer into the variant is mutable so that the verified part and the roster can be moved
  // out. The anchor is read first, while the answer is still whole.
  if (auto* answer = std::get_if<gw::roster_boundary::RosterBoundaryAnswer>(&*boundary)) {
    AnchorEvidence evidence = TRY(anchor_evidence(answer->anchor, client, chain.headers, stop));
    return ChainRosterAnswer{std::move(evidence), target.url, std::move(answer->verified),
                             std::move(answer->roster)};
  }
  // The answer case has returned by now, so the variant holds the refusal.
  const auto& refusal = std::get<BoundaryRefusal>(*boundary);
  // Failed is final for this gateway. Other refusal kinds go on to the separate anchor, members
  // and roster requests.
  if (refusal.kind == BoundaryRefusal::Kind::Failed) {
    return base::fail(gw::roster_boundary::display(refusal));
  }

  auto named = client.roster_anchor(stop);
  if (!named) return base::fail(gw::debug(named.error()));
  if (refusal.kind == BoundaryRefusal::Kind::RouteUnsupported && named->anchor &&
      anchor_is_final(named->anchor->confirmations)) {
    // A final anchor needs the boundary roster, which this gateway cannot give.
    return base::fail(gw::roster_boundary::display(refusal));
  }

  auto members = client.roster_members(chain.networks, stop);
  if (!members) return base::fail(gw::debug(members.error()));
  auto reading = client.roster_v2(stop);
  if (!reading) return base::fail(gw::debug(reading.error()));

  // A gateway that names no anchor still yields an answer, with its index state as the reason and
  // no confirmation count, as there is no anchor to count from.
  if (!named->anchor) {
    const auto& r = named->response;
    AnchorEvidence unnamed{AnchorEvidence::Unproven{
        "шлюз якоря не назвал: active=" + std::string(r.active ? "true" : "false") +
            ", activation_height=" + std::to_string(r.activation_height) +
            ", indexed_height=" + std::to_string(r.indexed_height),
        std::nullopt}};
    return ChainRosterAnswer{std::move(unnamed), target.url, std::move(members).value(),
                             std::move(reading).value()};
  }
  // The anchor may still be short of final depth here, in which case the evidence comes back as
  // Unproven and the roster is returned with it.
  AnchorEvidence evidence =
      TRY(anchor_evidence(*named->anchor, client, chain.headers, std::move(stop)));
  return ChainRosterAnswer{std::move(evidence), target.url, std::move(members).value(),
                           std::move(reading).value()};
}

}  // namespace messenger_app::first_contact
