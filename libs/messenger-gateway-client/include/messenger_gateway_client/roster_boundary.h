// The gateway's epoch-boundary roster ("/network/roster/boundary"): the roster the chain
// committed at the last roster-epoch boundary, with the anchor block, the attestation its
// coinbase carries, and each member's placement and TREP record as the node reported them at
// the boundary. Unsigned; every value that can be recomputed is, every value stated twice must
// agree, and each member's placement goes through the placement check (a member that fails it
// is set aside, the answer stands). A refused request is told to the user as a BoundaryRefusal.
// Pure functions over owned values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/roster_anchor.h"
#include "messenger_gateway_client/roster_registry.h"
#include "messenger_gateway_client/roster_v2.h"
#include "messenger_gateway_client/verified_roster.h"
#include "messenger_registration/roster.h"

namespace messenger_gateway_client::roster_boundary {

inline constexpr std::string_view kBoundaryRoute = "/network/roster/boundary";
// The `trep_source` of the boundary roster: its members' TREP records are the chain's at the
// boundary, so only such a roster yields descriptor anchors and is held to the attestation's
// height.
inline constexpr std::string_view kTrepSource = "gettrstroster.trep at the boundary";

// A member's TREP record as the node reported it at the boundary; wider than the leaf's
// preimage, which reads the same object.
struct RawBoundaryTrep {
  static constexpr std::string_view kJsonName = "RawBoundaryTrep";
  uint64_t seq = 0;
  int64_t valid_until_height = 0;
  std::string addr_type;
  std::string addr;
  uint16_t port = 0;
  std::string anchor_hash;
  std::optional<std::string> spki_next;
  int64_t height = 0;
  int64_t depth = 0;

  template <class V>
  void fields(V& v) {
    v("seq", seq);
    v("valid_until_height", valid_until_height);
    v("addr_type", addr_type, wire_json::defaulted);
    v("addr", addr, wire_json::defaulted);
    v("port", port, wire_json::defaulted);
    v("anchor_hash", anchor_hash, wire_json::defaulted);
    v("spki_next", spki_next);
    v("height", height, wire_json::defaulted);
    v("depth", depth, wire_json::defaulted);
  }
  bool operator==(const RawBoundaryTrep&) const = default;
};

// The member object read for its placement; the same object is read as a registry row.
struct RawBoundaryRow {
  static constexpr std::string_view kJsonName = "RawBoundaryRow";
  std::optional<std::string> placement_id;
  std::optional<RawBoundaryTrep> trep;

  template <class V>
  void fields(V& v) {
    v("placement_id", placement_id);
    v("trep", trep);
  }
  bool operator==(const RawBoundaryRow&) const = default;
};

struct RawBoundaryRows {
  static constexpr std::string_view kJsonName = "RawBoundaryRows";
  std::vector<RawBoundaryRow> members;

  template <class V>
  void fields(V& v) {
    v("members", members);
  }
};

// The answer object with its members of type `Member`: registry rows when the client reads it.
template <class Member>
struct BoundaryBodyOf {
  static constexpr std::string_view kJsonName = "RawBoundaryBody";
  bool active = false;
  int64_t boundary_height = 0;
  std::string boundary_hash;
  uint32_t roster_epoch = 0;
  int64_t snapshot_height = 0;
  uint8_t leaf_version = 0;
  int64_t member_count = 0;
  std::string merkle_root;           // display order
  std::string merkle_root_internal;  // internal order
  std::string payload_hex;           // the TRST attestation
  std::string genesis_hash;          // display order
  std::vector<std::string> leaves_internal;
  std::vector<Member> members;
  std::string trep_as_of;  // "boundary"
  RawRosterAnchor anchor;
  int64_t tip_height = 0;
  int64_t confirmations = 0;
  std::string selected_by;  // the gateway's, not interpreted
  std::optional<roster_v2::RosterUnit> unit;

  template <class V>
  void fields(V& v) {
    v("active", active);
    v("boundary_height", boundary_height);
    v("boundary_hash", boundary_hash);
    v("roster_epoch", roster_epoch);
    v("snapshot_height", snapshot_height);
    v("leaf_version", leaf_version);
    v("member_count", member_count);
    v("merkle_root", merkle_root);
    v("merkle_root_internal", merkle_root_internal);
    v("payload_hex", payload_hex);
    v("genesis_hash", genesis_hash);
    v("leaves_internal", leaves_internal);
    v("members", members);
    v("trep_as_of", trep_as_of);
    v("anchor", anchor);
    v("tip_height", tip_height);
    v("confirmations", confirmations);
    v("selected_by", selected_by);
    v("unit", unit);
  }
};
using RawBoundaryBody = BoundaryBodyOf<RosterRegistryRow>;

// The body of a refused request.
struct RawRefusal {
  static constexpr std::string_view kJsonName = "RawRefusal";
  std::string message;

  template <class V>
  void fields(V& v) {
    v("message", message);
  }
};

struct RosterBoundaryAnswer {
  std::string boundary_hash;
  std::string selected_by;
  RosterAnchor anchor;
  VerifiedRosterMembers verified;
  roster_v2::RosterV2 roster;  // the boundary roster as a roster v2 answer
  int64_t boundary_height = 0;
  int64_t tip_height = 0;
  int64_t confirmations = 0;

  // `genesis` in internal order. Malformed for a body of the wrong shape; RosterMismatch with a
  // fixed text for an answer that contradicts itself, the genesis, the chain's leaf version, its
  // anchor or its attestation; the errors of the anchor and roster checks as they come.
  static base::Result<RosterBoundaryAnswer, GatewayError> from_wire(
      base::ByteView body, const messenger_registration::roster::Hash32& genesis,
      const messenger_registration::roster::RosterNetworks& networks =
          messenger_registration::roster::release_roster_networks());
  bool operator==(const RosterBoundaryAnswer&) const = default;
};

using BoundaryMember = std::variant<roster_v2::RosterV2Member, roster_v2::RosterV2MemberRefused>;

// Member `index` of the answer from its registry row and its boundary row: accepted, set aside
// by the placement check, or the whole answer refused for a service key hash of the wrong form.
base::Result<BoundaryMember, GatewayError> member_of(uint32_t index, const RosterRegistryRow& row,
                                                     RawBoundaryRow boundary_row,
                                                     const std::string& leaf_internal,
                                                     int64_t tip_height);

// Why the boundary roster is not available; each kind carries one text.
struct BoundaryRefusal {
  enum class Kind : uint8_t { NotYet, RouteUnsupported, Failed };
  Kind kind;
  std::string text;  // NotYet: the gateway's reason word; else a detail
  bool operator==(const BoundaryRefusal&) const = default;
};

std::string display(const BoundaryRefusal& refusal);

// The refusal of an answer whose status is not 200; never fails.
BoundaryRefusal refusal_from_status(uint16_t status, base::ByteView body);

// What a gateway answers when asked for the boundary roster.
using BoundaryReply = std::variant<RosterBoundaryAnswer, BoundaryRefusal>;

}  // namespace messenger_gateway_client::roster_boundary

// The readers of the boundary answer's two views are instantiated once, in
// roster_boundary_wire.cpp: they are most of the code of the unit that checks the answer.
extern template base::Result<void, wire_json::JsonError>
wire_json::read<messenger_gateway_client::roster_boundary::RawBoundaryBody>(
    wire_json::Reader& r, messenger_gateway_client::roster_boundary::RawBoundaryBody& value);
extern template base::Result<void, wire_json::JsonError>
wire_json::read<messenger_gateway_client::roster_boundary::RawBoundaryRows>(
    wire_json::Reader& r, messenger_gateway_client::roster_boundary::RawBoundaryRows& value);
