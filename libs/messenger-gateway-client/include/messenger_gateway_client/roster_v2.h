// The gateway's roster v2 answer ("/network/roster/v2"): the roster it derived from the chain,
// one entry per relay with its stake, leaf, service-key hash and latest TREP announcement. The
// answer is unsigned; these are its shape checks, which refuse the whole answer for a bad count
// or hex field and set aside a member whose identity data fails, and the conversion of a TREP
// record into the descriptor anchor the relay's signed descriptor is checked against. Plain
// values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "json/codec.h"
#include "messenger_gateway_client/amount.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/relays.h"

namespace messenger_gateway_client::roster_v2 {

using Hash20 = std::array<uint8_t, 20>;
using Hash32 = std::array<uint8_t, 32>;

// Exactly 40 hex digits of either case, nothing trimmed.
std::optional<Hash20> parse_hash160(std::string_view text);
// 64 hex digits of either case after trimming white space at both ends.
std::optional<Hash32> unhex32(std::string_view text);

struct RosterUnit {
  static constexpr std::string_view kJsonName = "RosterUnit";
  std::string ticker;
  std::string atoms_per_coin;
  std::string network;

  template <class V>
  void fields(V& v) {
    v("ticker", ticker, wire_json::defaulted);
    v("atoms_per_coin", atoms_per_coin, wire_json::defaulted);
    v("network", network, wire_json::defaulted);
  }
  bool operator==(const RosterUnit&) const = default;
};

// A relay's latest TREP announcement as the gateway read it.
struct RosterTrep {
  static constexpr std::string_view kJsonName = "RosterTrep";
  uint64_t seq = 0;
  int64_t valid_until_height = 0;
  bool expired = false;
  int64_t tip_height = 0;
  std::string addr_type;  // "ipv4", "ipv6" or "onion"
  std::string addr;       // address text, or the onion service's 64-hex public key
  uint16_t port = 0;
  std::string anchor_hash;
  std::optional<std::string> spki_next;
  int64_t height = 0;
  int64_t depth = 0;
  std::string source;

  // The anchor of relay `identity_key`; a refusal names the TREP field. Expiry, heights, depth
  // and source are not looked at.
  base::Result<messenger_registration::descriptor::DescriptorAnchor, std::string> descriptor_anchor(
      const Hash32& identity_key) const;

  template <class V>
  void fields(V& v) {
    v("seq", seq);
    v("valid_until_height", valid_until_height);
    v("expired", expired);
    v("tip_height", tip_height);
    v("addr_type", addr_type, wire_json::defaulted);
    v("addr", addr, wire_json::defaulted);
    v("port", port, wire_json::defaulted);
    v("anchor_hash", anchor_hash, wire_json::defaulted);
    v("spki_next", spki_next);
    v("height", height, wire_json::defaulted);
    v("depth", depth, wire_json::defaulted);
    v("source", source, wire_json::defaulted);
  }
  bool operator==(const RosterTrep&) const = default;
};

// One member object; its placement keys are read by the registry's member record.
struct RawRosterV2Member {
  static constexpr std::string_view kJsonName = "RawRosterV2Member";
  messenger_registration::relays::RosterMemberV2Wire placement;
  uint64_t stake_sat = 0;
  std::string payout_address;
  std::string leaf_internal;
  std::optional<std::string> service_key_hash;  // absent or null: the gateway does not know
  std::string service_key_hash_unavailable_reason;
  std::string service_key_hash_absent_reason;
  std::optional<std::string> descriptor_hash;
  std::optional<std::string> spki_next;
  std::optional<RosterTrep> trep_anchor;
  std::string trep_unavailable_reason;

  template <class V>
  void fields(V& v) {
    placement.fields(v);
    // A string of digits or a JSON integer: this answer has always carried both forms, so its
    // stake is read leniently, unlike the strict amounts of newer answers.
    v("stake_sat", stake_sat, sat_lenient);
    v("payout_address", payout_address, wire_json::defaulted);
    v("leaf_internal", leaf_internal, wire_json::defaulted);
    v("service_key_hash", service_key_hash);
    v("service_key_hash_unavailable_reason", service_key_hash_unavailable_reason,
      wire_json::defaulted);
    v("service_key_hash_absent_reason", service_key_hash_absent_reason, wire_json::defaulted);
    v("descriptor_hash", descriptor_hash);
    v("spki_next", spki_next);
    v("trep_anchor", trep_anchor);
    v("trep_unavailable_reason", trep_unavailable_reason, wire_json::defaulted);
  }
};

// What the answer says of the roster beside its members, alike as served and as checked.
struct RosterV2Summary {
  std::string leaf_schema;
  std::string leaf_schema_source;
  bool active = false;
  int64_t height = 0;
  int64_t snapshot_height = 0;
  int64_t tip_height = 0;
  uint32_t roster_epoch = 0;
  std::string merkle_root;
  std::string merkle_root_internal;
  std::string node_merkle_root;
  bool root_matches_node = false;
  bool trep_available = false;
  std::string trep_source;
  std::string trep_unavailable_reason;
  RosterUnit unit;
  std::vector<std::string> client_must_verify;

  template <class V>
  void fields(V& v) {
    v("leaf_schema", leaf_schema, wire_json::defaulted);
    v("leaf_schema_source", leaf_schema_source, wire_json::defaulted);
    v("active", active);
    v("height", height);
    v("snapshot_height", snapshot_height);
    v("tip_height", tip_height);
    v("roster_epoch", roster_epoch);
    v("merkle_root", merkle_root, wire_json::defaulted);
    v("merkle_root_internal", merkle_root_internal, wire_json::defaulted);
    v("node_merkle_root", node_merkle_root, wire_json::defaulted);
    v("root_matches_node", root_matches_node, wire_json::defaulted);
    v("trep_available", trep_available, wire_json::defaulted);
    v("trep_source", trep_source, wire_json::defaulted);
    v("trep_unavailable_reason", trep_unavailable_reason, wire_json::defaulted);
    v("unit", unit);
    v("client_must_verify", client_must_verify, wire_json::defaulted);
  }
  bool operator==(const RosterV2Summary&) const = default;
};

// The answer as served: its counts as the wire gives them, which the check holds against the
// members.
struct RawRosterV2 : RosterV2Summary {
  static constexpr std::string_view kJsonName = "RawRosterV2";
  int64_t member_count = 0;
  int64_t trep_record_count = 0;
  int64_t trep_expired_count = 0;
  std::vector<RawRosterV2Member> members;

  template <class V>
  void fields(V& v) {
    RosterV2Summary::fields(v);
    v("member_count", member_count);
    v("trep_record_count", trep_record_count, wire_json::defaulted);
    v("trep_expired_count", trep_expired_count, wire_json::defaulted);
    v("members", members);
  }
};

// The relay's service key: its hash, none (the relay has none) or unknown to the gateway, each
// with the gateway's reason where it gives one.
struct ServiceKeyKnown {
  Hash20 hash{};
  bool operator==(const ServiceKeyKnown&) const = default;
};
struct ServiceKeyNone {
  std::string reason;
  bool operator==(const ServiceKeyNone&) const = default;
};
struct ServiceKeyUnavailable {
  std::string reason;
  bool operator==(const ServiceKeyUnavailable&) const = default;
};
using ServiceKeyStatus = std::variant<ServiceKeyKnown, ServiceKeyNone, ServiceKeyUnavailable>;

struct RosterV2Member {
  uint64_t stake_sat = 0;
  std::string payout_address;
  std::string leaf_internal;  // empty or 64 hex digits
  ServiceKeyStatus service_key_hash;
  std::optional<std::string> descriptor_hash;  // 64 hex digits
  std::optional<std::string> spki_next;        // 64 hex digits
  std::optional<RosterTrep> trep_anchor;
  std::string trep_unavailable_reason;
  messenger_registration::relays::PlacedRosterMember placement;

  // 64 lower-case hex digits in byte order.
  std::string relay_id_hex() const;
  bool operator==(const RosterV2Member&) const = default;
};

// A member set aside: its relay id as served, its index and why.
struct RosterV2MemberRefused {
  std::string relay_id;
  uint32_t index = 0;
  messenger_registration::relays::RosterMemberError error;
  bool operator==(const RosterV2MemberRefused&) const = default;
};

struct RosterV2 : RosterV2Summary {
  // Counts above 2^32 - 1 keep their low 32 bits; no real roster comes near.
  uint32_t member_count = 0;
  uint32_t trep_record_count = 0;
  uint32_t trep_expired_count = 0;
  std::vector<RosterV2Member> members;         // accepted, in the order served
  std::vector<RosterV2MemberRefused> refused;  // set aside, in the order served

  // Malformed for a body that does not read or a bad hex field; RosterMismatch for a count that
  // disagrees with the members or a service key hash of the wrong form.
  static base::Result<RosterV2, GatewayError> from_wire(base::ByteView body);
  bool operator==(const RosterV2&) const = default;
};

}  // namespace messenger_gateway_client::roster_v2
