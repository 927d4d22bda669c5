// One chain gateway's roster answer and the judgement whether the chain-first handshake may use
// it: the evidence its roster anchor gave, the state of the chain's unanchored window at the
// verified tip, and the refusal that says why an answer was set aside. The judgement admits a
// final anchor whose coinbase attestation covers the verified members, or an answer without a
// final anchor while the window is open, and then demands that the gateway's roster reading
// places exactly the verified members. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_gateway_client/verified_roster.h"
#include "messenger_registration/roster.h"

namespace messenger_app::first_contact {

// What one gateway's roster anchor proved.
struct AnchorEvidence {
  // The anchor's coinbase proven included in the block at `height` of the proven header chain.
  struct Proven {
    uint64_t height = 0;
    int64_t confirmations = 0;  // as the gateway reported them
    messenger_registration::roster::TrstAttestation attestation;
    bool operator==(const Proven&) const = default;
  };
  struct Unproven {
    std::string reason;
    std::optional<int64_t> confirmations;
    bool operator==(const Unproven&) const = default;
  };
  std::variant<Proven, Unproven> value;
  bool operator==(const AnchorEvidence&) const = default;
};

struct ChainRosterAnswer {
  AnchorEvidence evidence;
  std::string gateway;  // the base address of its target
  messenger_gateway_client::VerifiedRosterMembers members;
  messenger_gateway_client::roster_v2::RosterV2 roster;  // of the v2 route or the boundary
};

// The chain's unanchored window (D-374), inside which a roster without a final anchor may be
// used, at the verified tip.
struct UnanchoredWindowAtTip {
  struct Open {  // the window admits unanchored rosters
    int64_t until = 0;
    uint64_t tip = 0;
    bool operator==(const Open&) const = default;
  };
  struct Closed {  // the tip has reached the window's end
    int64_t until = 0;
    uint64_t tip = 0;
    bool operator==(const Closed&) const = default;
  };
  struct NoVerifiedTip {
    int64_t until = 0;
    bool operator==(const NoVerifiedTip&) const = default;
  };
  struct NoWindow {  // none on this chain, or its genesis is unreadable
    bool operator==(const NoWindow&) const = default;
  };
  std::variant<Open, Closed, NoVerifiedTip, NoWindow> value;
  bool operator==(const UnanchoredWindowAtTip&) const = default;
};

// Why one answer was not used.
struct ChainRosterRefusal {
  struct EmptyRoster {
    bool operator==(const EmptyRoster&) const = default;
  };
  struct AttestationMismatch {
    std::string text;
    bool operator==(const AttestationMismatch&) const = default;
  };
  struct NoUsableAnchor {
    std::optional<uint64_t> verified_tip;  // of an open or closed window
    std::optional<int64_t> window_until;   // of any window
    std::string reason;
    bool operator==(const NoUsableAnchor&) const = default;
  };
  struct PlacementsUnbound {
    std::string text;
    bool operator==(const PlacementsUnbound&) const = default;
  };
  std::variant<EmptyRoster, AttestationMismatch, NoUsableAnchor, PlacementsUnbound> value;
  bool operator==(const ChainRosterRefusal&) const = default;
};

std::string display(const ChainRosterRefusal& refusal);

// Whether the answer's anchor is final (its attestation then checked against the verified
// members), or why the answer is refused. Refusals come in a fixed order: the anchor, the
// attestation, then the placements.
base::Result<bool, ChainRosterRefusal> verify_chain_answer(const ChainRosterAnswer& answer,
                                                           const UnanchoredWindowAtTip& window);

}  // namespace messenger_app::first_contact
