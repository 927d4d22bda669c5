// The gateway's roster snapshot ("/network/roster/snapshot"): every member's relay id, payout
// address and published TRST leaf, the roots as the gateway and its node give them, and the
// optional anchor block. Unsigned; these are its shape checks only, the leaves and roots are
// recomputed in verified_roster.h. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/roster_anchor.h"

namespace messenger_gateway_client {

struct RawRosterMemberView {
  static constexpr std::string_view kJsonName = "RawRosterMemberView";
  int64_t index = 0;
  std::string relay_id;
  std::string payout_address;
  std::string leaf_internal;

  template <class V>
  void fields(V& v) {
    v("index", index);
    v("relay_id", relay_id);
    v("payout_address", payout_address);
    v("leaf_internal", leaf_internal);
  }
};

struct RawRosterSnapshot {
  static constexpr std::string_view kJsonName = "RawRosterSnapshot";
  bool active = false;
  int64_t height = 0;
  bool boundary = false;
  int64_t snapshot_height = 0;
  uint32_t roster_epoch = 0;
  int64_t member_count = 0;
  std::string merkle_root;           // display order
  std::string merkle_root_internal;  // internal order
  std::string node_merkle_root;      // display order, as the chain node reports it
  bool root_matches_node = false;
  std::vector<RawRosterMemberView> members;
  std::optional<RawRosterAnchor> anchor;
  std::optional<bool> root_matches_anchor;
  std::string unverified_reason;

  template <class V>
  void fields(V& v) {
    v("active", active);
    v("height", height);
    v("boundary", boundary);
    v("snapshot_height", snapshot_height);
    v("roster_epoch", roster_epoch);
    v("member_count", member_count);
    v("merkle_root", merkle_root);
    v("merkle_root_internal", merkle_root_internal);
    v("node_merkle_root", node_merkle_root);
    v("root_matches_node", root_matches_node);
    v("members", members);
    v("anchor", anchor);
    v("root_matches_anchor", root_matches_anchor);
    v("unverified_reason", unverified_reason, wire_json::defaulted);
  }
};

// The texts as served, letter case included.
struct RosterMemberView {
  std::string relay_id;  // 64 hex digits
  std::string payout_address;
  std::string leaf_internal;  // 64 hex digits, internal order
  uint32_t index = 0;
  bool operator==(const RosterMemberView&) const = default;
};

struct RosterSnapshot {
  std::string merkle_root;
  std::string merkle_root_internal;
  std::string node_merkle_root;
  std::vector<RosterMemberView> members;  // in the order served
  std::string unverified_reason;
  std::optional<RosterAnchor> anchor;
  int64_t height = 0;
  int64_t snapshot_height = 0;
  uint32_t roster_epoch = 0;
  uint32_t member_count = 0;  // the number of members
  bool active = false;
  bool boundary = false;
  bool root_matches_node = false;
  std::optional<bool> root_matches_anchor;

  // Malformed for a body that does not read, a member's index above 32 bits, a relay id or leaf
  // that is not 64 hex digits, or a refused anchor; RosterMismatch when member_count is not the
  // number of members.
  static base::Result<RosterSnapshot, GatewayError> from_wire(base::ByteView body);
  bool operator==(const RosterSnapshot&) const = default;
};

}  // namespace messenger_gateway_client
