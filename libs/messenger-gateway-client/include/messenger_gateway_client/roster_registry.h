// The gateway's relay registry ("/network/relays") read with the extended rows that carry what a
// roster leaf is rebuilt from: every relay's stake, keys and heights, its registration and its
// descriptor anchor (TREP). Nothing in it is trusted until the leaves it rebuilds match the
// committed roster (verified_roster.h). Plain values; any thread.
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
#include "messenger_gateway_client/network_records.h"

namespace messenger_gateway_client {

// What a relay's TREP record commits to, as the leaf preimage takes it.
struct RosterTrepPreimage {
  static constexpr std::string_view kJsonName = "RosterTrepPreimage";
  uint32_t seq = 0;
  std::string addr_type;  // "ipv4", "ipv6" or "onion", exactly
  std::string addr;       // address text, or the onion service's key in 64 hex digits
  uint16_t port = 0;
  std::string anchor_hash;  // 64 hex digits
  uint32_t valid_until_height = 0;

  template <class V>
  void fields(V& v) {
    v("seq", seq);
    v("addr_type", addr_type);
    v("addr", addr);
    v("port", port);
    v("anchor_hash", anchor_hash);
    v("valid_until_height", valid_until_height);
  }
  bool operator==(const RosterTrepPreimage&) const = default;
};

// A relay entry with the fields a leaf needs besides; they stand flat in the entry's object.
struct RosterRegistryRow {
  static constexpr std::string_view kJsonName = "RosterRegistryRow";
  RelayEntry entry;
  uint64_t last_heartbeat_height = 0;
  std::optional<std::string> registration_txid;        // display order
  std::optional<std::string> registration_block_hash;  // display order
  std::optional<std::string> service_key_hash;         // "" (none) or 40 hex digits
  std::optional<RosterTrepPreimage> trep;

  template <class V>
  void fields(V& v) {
    entry.fields(v);
    v("last_heartbeat_height", last_heartbeat_height, wire_json::defaulted);
    v("registration_txid", registration_txid);
    v("registration_block_hash", registration_block_hash);
    v("service_key_hash", service_key_hash);
    v("trep", trep);
  }
  bool operator==(const RosterRegistryRow&) const = default;
};

struct RosterRegistry {
  static constexpr std::string_view kJsonName = "RosterRegistry";
  std::vector<RosterRegistryRow> relays;

  // Malformed for a body that does not read.
  static base::Result<RosterRegistry, GatewayError> from_wire(base::ByteView body);

  template <class V>
  void fields(V& v) {
    v("relays", relays, wire_json::defaulted);
  }
  bool operator==(const RosterRegistry&) const = default;
};

}  // namespace messenger_gateway_client
