// The one error kind of gateway operations and of the first contact built on them: 22 kinds
// with fixed texts, a debug form that callers put into their own messages, and the rule by
// which a caller holding several gateways decides to ask the next one. Small copyable values;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_gateway_client/tavid_ladder.h"

namespace messenger_gateway_client {

using u128 = unsigned __int128;

class GatewayError {
 public:
  enum class Kind : uint8_t {
    ProxyRequired,
    Unavailable,
    Status,
    Malformed,
    NotConfirmed,
    NotInBlock,
    NoRecord,
    BadProof,
    InsecureTransport,
    ChainMismatch,
    GenesisMismatch,
    RetiredChain,
    SpkiPinMismatch,
    SpkiPinUnproven,
    SpkiPinMissing,
    TxidMismatch,
    ChainUnbound,
    ChainBelowWorkFloor,
    CheckpointUnanchored,
    UnverifiedHeaderChain,
    RosterMismatch,
    TavidLadderRefused,
  };

  // A kind without fields.
  GatewayError(Kind kind);
  static GatewayError status(uint16_t code);
  // `name` is a constant text with static storage: the retired chain's label.
  static GatewayError retired_chain(std::string_view name);
  // Digests as 64 lower-case hex digits; no presented digest when no certificate was readable.
  static GatewayError spki_pin_mismatch(std::string pinned, std::optional<std::string> presented);
  static GatewayError spki_pin_unproven(std::string pinned);
  static GatewayError chain_below_work_floor(u128 have, u128 need);
  // `detail` is a constant text with static storage, chosen where the error is raised.
  static GatewayError unverified_header_chain(std::string_view detail);
  static GatewayError roster_mismatch(std::string_view detail);
  static GatewayError tavid_ladder_refused(tavid_ladder::TavidLadderRefusal refusal);

  Kind kind() const { return kind_; }
  uint16_t status_code() const { return status_; }  // Status only, else 0
  // RetiredChain's name, UnverifiedHeaderChain's and RosterMismatch's detail, else empty.
  std::string_view fixed_text() const { return fixed_text_; }
  const std::string& pinned() const { return pinned_; }
  const std::optional<std::string>& presented() const { return presented_; }
  u128 have() const { return have_; }
  u128 need() const { return need_; }
  const std::optional<tavid_ladder::TavidLadderRefusal>& ladder_refusal() const {
    return ladder_refusal_;
  }

  // Unavailable, and Status 500 to 599: another gateway may answer.
  bool is_retryable_read() const;

  bool operator==(const GatewayError&) const = default;

 private:
  Kind kind_;
  uint16_t status_ = 0;
  std::string_view fixed_text_;
  std::string pinned_;
  std::optional<std::string> presented_;
  u128 have_ = 0;
  u128 need_ = 0;
  std::optional<tavid_ladder::TavidLadderRefusal> ladder_refusal_;
};

// The fixed text; the chain kinds list the accepted profiles of `profiles`.
std::string display(const GatewayError& error, const ChainProfiles& profiles);
// The same, with the installed profiles.
std::string display(const GatewayError& error);
// "Unavailable", "Status(404)", "SpkiPinMismatch { pinned: \"..\", presented: None }".
std::string debug(const GatewayError& error);

// A 128-bit count in decimal.
std::string decimal(u128 value);

}  // namespace messenger_gateway_client
