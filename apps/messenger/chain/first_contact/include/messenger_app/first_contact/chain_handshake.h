// The chain-first handshake over the bootstrap gateways: every gateway of the bootstrap file is
// asked, one after the other, for the roster its chain anchors (the epoch-boundary roster, else
// the anchor, snapshot, registry and roster reading), each anchor's coinbase is proven against
// the profile's proven headers, the tip is verified only when some answer needs the chain's
// unanchored window, and the answers that survive go to the agreement and swarm step. Missing
// descriptors are re-asked once; a pass is repeated when two gateways disagree only because the
// chain moved on between their answers. Nothing is persisted here: the headers the proofs add
// stay in the shared memory for the caller to save. Every function blocks its thread; its stop
// token reaches every request and the retry pause, and a stop ends the handshake at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/first_contact/chain_answer.h"
#include "messenger_app/first_contact/chain_hex.h"
#include "messenger_app/first_contact/descriptor_harvest.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/first_contact/gateway_targets.h"
#include "messenger_app/first_contact/roster_handshake.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_gateway_client/roster_anchor.h"
#include "messenger_registration/roster_networks.h"

namespace messenger_app::first_contact {

using messenger_gateway_client::proven_headers::ProvenHeaders;

// How often and how patiently a pass is repeated after a transient disagreement.
struct HandshakeRetry {
  std::chrono::milliseconds pause{0};
  uint64_t snapshot_height_tolerance = 0;
  uint32_t retries = 0;  // extra passes allowed
  bool operator==(const HandshakeRetry&) const = default;
};

// The caller's second harvest of the anchors that gave no descriptors (one attempt, no pause).
// The handshake calls it at most once.
using DescriptorReask =
    std::function<DescriptorHarvest(std::vector<std::string> anchors, std::stop_token stop)>;

// What every gateway client of one handshake is built with and bound to; borrowed.
struct ChainContext {
  const TransportConfig& transport;
  std::string_view chain_id;
  Hash32 genesis{};  // internal order
  ProvenHeaders& headers;
  // Which chain the genesis is: its unanchored window and leaf versions.
  const messenger_registration::roster::RosterNetworks& networks =
      messenger_registration::roster::release_roster_networks();
};

struct ChainHandshakeInputs {
  ChainContext chain;
  std::span<const GatewayTarget> targets;           // file order; empty bases are skipped
  std::span<const SourceRefusal> initial_refusals;  // the caller's, e.g. dropped gateways
  std::string_view mailbox;                         // the account mailbox id, or empty
  const DescriptorHarvest& harvest;                 // the bootstrap anchors' first harvest
  HandshakeRetry retry;
};

base::Result<ChainFirstContact, RosterHandshakeError> chain_handshake_via(
    const ChainHandshakeInputs& inputs, DescriptorReask reask, std::stop_token stop = {});

// One gateway's roster answer, or the refusal text that sets it aside.
base::Result<ChainRosterAnswer, std::string> fetch_chain_answer(const GatewayTarget& target,
                                                                const ChainContext& chain,
                                                                std::stop_token stop = {});

// What the anchor proves: below 60 confirmations nothing is asked; otherwise its coinbase is
// proven included in the proven header chain and its attestation read from it.
base::Result<AnchorEvidence, std::string> anchor_evidence(
    const messenger_gateway_client::RosterAnchor& anchor, const GatewayClient& client,
    ProvenHeaders& headers, std::stop_token stop = {});

struct VerifiedTip {
  std::optional<uint64_t> height;
  std::vector<SourceRefusal> refusals;  // of the gateways that could not be asked or proven
  bool operator==(const VerifiedTip&) const = default;
};

// The highest tip a gateway proves, asked in order of claimed height (equal claims in target
// order), a gateway whose claim is not above the best proven tip not asked for its block.
VerifiedTip verified_tip_over_gateways(std::span<const GatewayTarget> targets,
                                       const ChainContext& chain, std::stop_token stop = {});

// The height of the block "/block/{claimed}" names, once its coinbase is proven included.
base::Result<uint64_t, std::string> verified_tip_at(const GatewayClient& client, uint64_t claimed,
                                                    ProvenHeaders& headers,
                                                    std::stop_token stop = {});

// The coinbase id a "/block" answer names, as 64 lower-case hex digits.
base::Result<std::string, std::string> tip_coinbase_hint(uint16_t status, base::ByteView body);

// The window of the chain whose genesis is `genesis_display` (display order) at `tip`.
UnanchoredWindowAtTip unanchored_window_at_verified_tip(
    std::string_view genesis_display, std::optional<uint64_t> tip,
    const messenger_registration::roster::RosterNetworks& networks =
        messenger_registration::roster::release_roster_networks());

// Some answer's anchor is unproven or not final.
bool answers_need_the_window(std::span<const ChainRosterAnswer> answers);

// 60 confirmations or more.
bool anchor_is_final(int64_t confirmations);

}  // namespace messenger_app::first_contact
