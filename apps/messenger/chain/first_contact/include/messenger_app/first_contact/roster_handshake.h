// The chain-first handshake's judgement over the gathered roster answers: each answer judged
// on its own, at least two usable ones turned into roster claims, one relay entry per member of
// the first claim's roster from its signed descriptor, the agreement and placement step, and
// the swarm endpoints with the TLS keys the descriptors declare; or the error that says why the
// network was not accepted. Plain values and pure computations over data already fetched;
// nothing here touches the network or the profile; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "messenger_app/first_contact/chain_answer.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_app/first_contact/descriptor_harvest.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_registration/bootstrap_handshake.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/relays.h"

namespace messenger_app::first_contact {

// An untrusted source's refusal, kept in the order the sources were asked.
struct SourceRefusal {
  std::string source;
  std::string reason;
  bool operator==(const SourceRefusal&) const = default;
};

struct RosterHandshakeError {
  struct TooFewClaims {
    std::vector<SourceRefusal> refusals;
    uint64_t usable = 0;
    uint64_t needed = 0;
    bool operator==(const TooFewClaims&) const = default;
  };
  struct RootNotHex {
    std::string source;
    std::string root;
    bool operator==(const RootNotHex&) const = default;
  };
  struct NoDescriptor {
    std::string relay;  // relay id in hex
    std::vector<DescriptorMiss> misses;
    uint64_t asked = 0;  // anchors asked for descriptors
    bool operator==(const NoDescriptor&) const = default;
  };
  struct BoundaryTrepUnreadable {
    std::string relay;  // relay id in hex
    std::string detail;
    bool operator==(const BoundaryTrepUnreadable&) const = default;
  };
  using Refused = messenger_registration::bootstrap_handshake::HandshakeRefusal;
  // The handshake's stop was raised; nothing was judged.
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  std::variant<TooFewClaims, RootNotHex, NoDescriptor, BoundaryTrepUnreadable, Refused, Cancelled>
      value;

  // A NoDescriptor error with the harvest's misses and count of anchors asked; any other
  // error as it is.
  static RosterHandshakeError told_by(RosterHandshakeError error, const DescriptorHarvest& harvest);
  bool operator==(const RosterHandshakeError&) const = default;
};

// The user's text; a refusal list in its debug form [("source", "reason"), …].
std::string display(const RosterHandshakeError& error);

// What the agreement step accepted, and the highest tip height among the claims' rosters (0
// when all are negative).
struct AcceptedNetwork {
  messenger_registration::bootstrap_handshake::HandshakeOutcome agreed;
  uint64_t height = 0;
  bool operator==(const AcceptedNetwork&) const = default;
};

struct ChainFirstContact {
  AcceptedNetwork accepted;
  // Each member's descriptor endpoint with the member's relay id and placement, member order.
  std::vector<messenger_registration::relays::RelayEndpoint> swarm;
  std::vector<std::pair<Hash32, Hash32>> tls_pins;  // relay id, next TLS key digest
  bool anchors_final = true;  // false when an answer was admitted only by the window
  bool operator==(const ChainFirstContact&) const = default;
};

// One gateway's roster reading, as a claim on the network.
struct GatewayRosterClaim {
  std::string gateway;
  messenger_gateway_client::roster_v2::RosterV2 roster;
};

// The anchor of a member's TREP record, taken only from a boundary roster; a record that does
// not read is BoundaryTrepUnreadable.
base::Result<std::optional<DescriptorAnchor>, RosterHandshakeError> boundary_anchor_of(
    std::string_view trep_source,
    const messenger_gateway_client::roster_v2::RosterV2Member& member);

// At least two claims whose roots read; every member of the first claim's roster needs a
// descriptor (NoDescriptor names it, with no misses and no anchors asked: the caller knows
// those). The first failing claim or member ends it.
base::Result<AcceptedNetwork, RosterHandshakeError> handshake_from_answers(
    std::span<const GatewayRosterClaim> claims, std::span<const SignedRelayDescriptor> descriptors,
    std::string_view mailbox, std::string_view chain_id);

// Every answer judged with the window; the refusals (those given, then one per refused answer)
// travel in TooFewClaims only. The swarm and pins come from the first claim's roster, a member
// without a descriptor left out.
base::Result<ChainFirstContact, RosterHandshakeError> chain_handshake_from_answers(
    std::span<const ChainRosterAnswer> answers, std::vector<SourceRefusal> refusals,
    std::span<const SignedRelayDescriptor> descriptors, const UnanchoredWindowAtTip& window,
    std::string_view mailbox, std::string_view chain_id);

}  // namespace messenger_app::first_contact
