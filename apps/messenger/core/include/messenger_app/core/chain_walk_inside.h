// The insides of the chain-first walk's face handles (face/chain_walk.h): the plan a walk was made
// with, the finding it came back with and the chain checks it was planned under, which only the
// core and its testing helpers read; and the core's side of the proven headers readers see. A plan
// is written only while it is made (and by a test tuning it before its walk); then it is read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "messenger_app/face/chain_walk.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/first_contact/chain_handshake.h"
#include "messenger_app/first_contact/descriptor_asks.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/roster_networks.h"

namespace messenger_app::face {

struct ChainChecksInside {
  first_contact::FreshProvenHeaders fresh;  // empty: the program's memory
  const messenger_registration::roster::RosterNetworks* networks =
      &messenger_registration::roster::release_roster_networks();
};

// The accepted bootstrap document whose gateways and anchors the walk asks, the account mailbox
// id, the transport, the handshake's and the descriptor harvest's retries, the proven headers it
// extends, the time it was planned at (Unix seconds) and the chain's network table.
struct ChainFirstPlan {
  messenger_registration::bootstrap::TavrinBootstrapV1 document;
  std::optional<std::string> mailbox;
  TransportConfig transport;
  first_contact::HandshakeRetry handshake{
      .pause = std::chrono::seconds(4), .snapshot_height_tolerance = 16, .retries = 3};
  first_contact::DescriptorRetry descriptors{std::chrono::seconds(1), 4};
  std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> headers;
  int64_t now = 0;
  const messenger_registration::roster::RosterNetworks* networks =
      &messenger_registration::roster::release_roster_networks();
};

struct ChainFirstFinding {
  struct TransportRefused {
    std::string text;
    bool operator==(const TransportRefused&) const = default;
  };
  std::variant<first_contact::ChainFirstContact, first_contact::RosterHandshakeError,
               TransportRefused>
      value;
};

inline ChainFirstAnswer answer_of(ChainFirstFinding finding) {
  return ChainFirstAnswer(std::make_shared<const ChainFirstFinding>(std::move(finding)));
}

static_assert(uint8_t(CheckpointState::Pending) ==
              uint8_t(messenger_gateway_client::proven_headers::CheckpointState::Pending));
static_assert(uint8_t(CheckpointState::Verified) ==
              uint8_t(messenger_gateway_client::proven_headers::CheckpointState::Verified));
static_assert(uint8_t(CheckpointState::Rejected) ==
              uint8_t(messenger_gateway_client::proven_headers::CheckpointState::Rejected));

inline CheckpointStatus to_face_checkpoint(
    const messenger_gateway_client::proven_headers::CheckpointStatus& status) {
  return {.state = CheckpointState(uint8_t(status.state)),
          .height = status.height,
          .target = status.target};
}

// The memory as its readers see it.
class ProvenHeadersView final : public ProvenHeaders {
 public:
  explicit ProvenHeadersView(
      std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> memory)
      : memory_(std::move(memory)) {}

  std::optional<CheckpointStatus> checkpoint_status() const override {
    auto status = memory_->checkpoint_status();
    if (!status) return std::nullopt;
    return to_face_checkpoint(*status);
  }
  bool checkpoint_pending() const override { return memory_->checkpoint_pending(); }
  std::pair<uint64_t, uint64_t> progress() const override { return memory_->progress(); }
  unsigned pow_threads() const override { return memory_->pow_threads(); }
  uint64_t pow_computed() const override { return memory_->pow_computed(); }
  uint64_t pow_computed_in_parallel() const override { return memory_->pow_computed_in_parallel(); }

 private:
  std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> memory_;
};

// The walk of `plan`, its headers seen through the plan's memory.
inline ChainFirstWalk walk_of(std::shared_ptr<ChainFirstPlan> plan) {
  auto headers = std::make_shared<ProvenHeadersView>(plan->headers);
  return ChainFirstWalk(std::move(plan), std::move(headers));
}

}  // namespace messenger_app::face
