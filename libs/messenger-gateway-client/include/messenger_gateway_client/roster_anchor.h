// The gateway's answer naming the block whose coinbase anchors the relay roster, as it arrives
// and after its shape checks. Nothing in it is trusted: the anchor block is proven against the
// header chain and its attestation re-derived from the coinbase bytes by the callers. The same
// anchor object sits in the snapshot and boundary answers. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_gateway_client/gateway_error.h"

namespace messenger_gateway_client {

struct RawRosterAnchor {
  static constexpr std::string_view kJsonName = "RawRosterAnchor";
  int64_t height = 0;
  std::string block_hash;
  std::string coinbase_txid;
  uint32_t roster_epoch = 0;
  int64_t snapshot_height = 0;
  uint32_t member_count = 0;
  std::string merkle_root;           // display order
  std::string merkle_root_internal;  // internal order
  std::string payload_hex;
  int64_t confirmations = 0;
  bool final = false;  // the gateway's claim

  template <class V>
  void fields(V& v) {
    v("height", height);
    v("block_hash", block_hash);
    v("coinbase_txid", coinbase_txid);
    v("roster_epoch", roster_epoch);
    v("snapshot_height", snapshot_height);
    v("member_count", member_count);
    v("merkle_root", merkle_root);
    v("merkle_root_internal", merkle_root_internal);
    v("payload_hex", payload_hex);
    v("confirmations", confirmations);
    v("final", final);
  }
  bool operator==(const RawRosterAnchor&) const = default;
};

// The body of "/network/roster/anchor", read with wire_json::from_json.
struct RawRosterAnchorResponse {
  static constexpr std::string_view kJsonName = "RawRosterAnchorResponse";
  bool active = false;
  int64_t activation_height = 0;
  int64_t roster_epoch_length = 0;
  int64_t finality_depth = 0;
  int64_t tip_height = 0;
  int64_t indexed_height = 0;
  std::optional<RawRosterAnchor> anchor;   // absent or null: none
  std::optional<std::string> parse_error;  // the gateway's reason it read no attestation

  template <class V>
  void fields(V& v) {
    v("active", active);
    v("activation_height", activation_height);
    v("roster_epoch_length", roster_epoch_length);
    v("finality_depth", finality_depth);
    v("tip_height", tip_height);
    v("indexed_height", indexed_height);
    v("anchor", anchor);
    v("parse_error", parse_error);
  }
  bool operator==(const RawRosterAnchorResponse&) const = default;
};

// A raw anchor whose heights are not negative and whose coinbase txid is 64 hex digits; the
// texts are kept as served (letter case included), `confirmations` may be negative.
struct RosterAnchor {
  int64_t height = 0;
  std::string block_hash;
  std::string coinbase_txid;
  uint32_t roster_epoch = 0;
  int64_t snapshot_height = 0;
  uint32_t member_count = 0;
  std::string merkle_root;
  std::string merkle_root_internal;
  std::string payload_hex;
  int64_t confirmations = 0;
  bool final = false;
  bool operator==(const RosterAnchor&) const = default;
};

// "/network/roster/anchor" as a client reads it: the response and its anchor, checked.
struct RosterAnchorAnswer {
  RawRosterAnchorResponse response;
  std::optional<RosterAnchor> anchor;
  bool operator==(const RosterAnchorAnswer&) const = default;
};

// Malformed when a check fails.
base::Result<RosterAnchor, GatewayError> anchor_from_raw(RawRosterAnchor raw);

}  // namespace messenger_gateway_client
