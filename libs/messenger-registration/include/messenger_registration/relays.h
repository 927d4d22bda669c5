// The signed relay lists that the network's registry publishes and the program only reads: the
// records and their JSON forms, the canonical bytes under their signatures, and the checks that
// decide whether a list is trusted. A v1 list is signed by the pinned root key; a v2 list by an
// epoch key that the root key delegated for one epoch and a time window. Each step of the v2
// check is its own function so that callers can explain a refusal. Also the placement check of
// one roster member as gateways serve it. Pure functions (the caller passes the time); plain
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

namespace messenger_registration::relays {

using PlacementId = std::array<uint8_t, 32>;

// One relay of a list.
struct RelayEndpoint {
  static constexpr std::string_view kJsonName = "RelayEndpoint";
  std::string label;  // the relay's name within the list; disabling and reports use it
  std::string https;  // base URL over TLS, or empty
  std::optional<std::string> onion;
  std::optional<std::string> bridge;
  bool official = false;
  std::optional<std::string> operator_id;  // operator, provider and location count for
  std::optional<std::string> provider_id;  // the swarm's diversity
  std::optional<std::string> geo;
  base::Bytes relay_pubkey;
  base::Bytes tls_spki;        // the TLS SubjectPublicKeyInfo pin
  PlacementId placement_id{};  // the relay's place on the chain roster; all zeros: none

  template <class V>
  void fields(V& v) {
    v("label", label);
    v("https", https, wire_json::defaulted);
    v("onion", onion);
    v("bridge", bridge);
    v("official", official, wire_json::defaulted);
    v("operator_id", operator_id);
    v("provider_id", provider_id);
    v("geo", geo);
    v("relay_pubkey", relay_pubkey, wire_json::defaulted);
    v("tls_spki", tls_spki, wire_json::defaulted);
    v("placement_id", placement_id, wire_json::defaulted);
  }
  bool operator==(const RelayEndpoint&) const = default;
};

// The plain-HTTP bases a list may name. Everywhere: "http://127.0.0.1…" and "http://localhost…",
// this machine as the lists have always written it. On a developer network that asks for it:
// also any other loopback address (127.0.0.0/8, ::1), where one machine stands in for relays
// on many hosts.
enum class PlainBases : uint8_t { ThisMachine, AnyLoopback };

// Installs the program's rule; a second installation stops the program. Only a developer build
// on the developer network installs AnyLoopback.
void install_plain_bases(PlainBases rule);
// The installed rule, or ThisMachine.
PlainBases plain_bases();

// A list's or a delegation's chain_id against the expected label: byte-equal, or both labels
// known to the label table and naming one network.
bool chain_agrees(std::string_view chain_id, std::string_view expected);

struct RelayList {
  static constexpr std::string_view kJsonName = "RelayList";
  std::string chain_id;
  uint32_t version = 0;                  // within its epoch
  std::vector<RelayEndpoint> endpoints;  // in the registry's order, which every consumer keeps

  // chain_id, version, the endpoint count and each endpoint's eleven fields in order (texts and
  // bytes behind u32 lengths, an absent text as length 0, official as one byte, the placement
  // behind the length 32), all big-endian.
  base::Bytes canonical_bytes() const;
  // Endpoints present, each placed, and none with a refused base under the installed rule.
  bool is_well_formed() const;
  // The label of the first endpoint without a placement.
  std::optional<std::string> check_placements() const;
  // The label of the first endpoint whose base is refused: an https that is neither empty,
  // "https://…" nor a plain-HTTP base `rule` takes, or neither an onion nor a non-blank https.
  std::optional<std::string> check_bases(PlainBases rule = plain_bases()) const;

  template <class V>
  void fields(V& v) {
    v("chain_id", chain_id);
    v("version", version);
    v("endpoints", endpoints);
  }
  bool operator==(const RelayList&) const = default;
};

// A v1 list, signed directly by the root key.
struct SignedRelayList {
  static constexpr std::string_view kJsonName = "SignedRelayList";
  RelayList list;
  base::Bytes sig;

  // True when sig is the root key's signature of the list's canonical bytes.
  bool signed_by(base::ByteView root_key) const;
  // All endpoints in order when the chain agrees, the list is well formed and signed_by holds.
  std::optional<std::vector<RelayEndpoint>> verified_endpoints(base::ByteView root_key,
                                                               std::string_view expected) const;

  template <class V>
  void fields(V& v) {
    v("list", list);
    v("sig", sig);
  }
  bool operator==(const SignedRelayList&) const = default;
};

// The root key handing one list epoch to an epoch key for a window of Unix seconds.
struct EpochDelegation {
  static constexpr std::string_view kJsonName = "EpochDelegation";
  base::Bytes epoch_pubkey;  // usable only as a 32-byte Ed25519 key
  uint64_t epoch = 0;
  int64_t not_before = 0;
  int64_t not_after = 0;  // inclusive
  std::string chain_id;

  // epoch_pubkey behind its length, epoch, not_before, not_after, chain_id behind its length.
  base::Bytes canonical_bytes() const;
  bool verify(base::ByteView root_key, base::ByteView signature) const;

  template <class V>
  void fields(V& v) {
    v("epoch_pubkey", epoch_pubkey);
    v("epoch", epoch);
    v("not_before", not_before);
    v("not_after", not_after);
    v("chain_id", chain_id);
  }
  bool operator==(const EpochDelegation&) const = default;
};

enum class ListWindow : uint8_t { NotYetValid, Valid, Expired };

struct SignedRelayListV2 {
  static constexpr std::string_view kJsonName = "SignedRelayListV2";
  RelayList list;
  uint64_t epoch = 0;  // equal to the delegation's
  int64_t expires_at = 0;
  std::vector<std::string> disabled_relays;  // labels of endpoints not to be used
  EpochDelegation delegation;
  base::Bytes delegation_sig;  // the root key's
  base::Bytes list_sig;        // the epoch key's

  // The list's canonical bytes, epoch, expires_at, the disabled labels (count, then each behind
  // its length) and the epoch key behind its length.
  base::Bytes list_canonical() const;

  // The steps of verify, in its order.
  bool chains_agree(std::string_view expected) const;  // the list's and the delegation's
  bool epochs_match() const;
  bool delegation_signed_by(base::ByteView root_key) const;
  // Both ends inclusive: not_before up to the smaller of not_after and expires_at.
  ListWindow window_at(int64_t now) const;
  // The list's last valid second: the smaller of the delegation's not_after and expires_at.
  int64_t valid_until() const;
  bool meets_epoch_floor(uint64_t floor) const;  // an equal epoch passes
  bool list_signed_by_epoch_key() const;
  // The endpoints whose label no disabled entry names, in list order.
  std::vector<RelayEndpoint> usable_endpoints() const;
  // No endpoint is left once the disabled labels are taken out (also true for no endpoints).
  bool serves_nobody() const;

  // The usable endpoints when every step passes, the list is well formed and at least one
  // endpoint is usable.
  std::optional<std::vector<RelayEndpoint>> verify(base::ByteView root_key,
                                                   std::string_view expected, int64_t now,
                                                   uint64_t epoch_floor) const;

  template <class V>
  void fields(V& v) {
    v("list", list);
    v("epoch", epoch);
    v("expires_at", expires_at);
    v("disabled_relays", disabled_relays, wire_json::defaulted);
    v("delegation", delegation);
    v("delegation_sig", delegation_sig);
    v("list_sig", list_sig);
  }
  bool operator==(const SignedRelayListV2&) const = default;
};

enum class PlacementSource : uint8_t { NodeV1, GatewayDerivedV1, Other };

// "node-v1" and "gateway-derived-v1", exactly; anything else is Other.
PlacementSource placement_source_from(std::string_view text);

struct PlacedRosterMember {
  uint32_t index = 0;
  std::array<uint8_t, 32> relay_id{};
  PlacementId placement_id{};
  PlacementSource source = PlacementSource::NodeV1;
  bool operator==(const PlacedRosterMember&) const = default;
};

// Why a roster member's placement is not trusted. relay_id is the member's text as received,
// untrimmed, in ASCII lower case.
struct RosterMemberError {
  struct BadRelayId {
    uint32_t index;
    bool operator==(const BadRelayId&) const = default;
  };
  struct PlacementUnavailable {
    std::string relay_id;
    std::string reason;
    bool operator==(const PlacementUnavailable&) const = default;
  };
  struct BadPlacementId {
    std::string relay_id;
    bool operator==(const BadPlacementId&) const = default;
  };
  struct PlacementDerived {
    std::string relay_id;
    std::string reason;
    PlacementSource source;
    bool operator==(const PlacementDerived&) const = default;
  };
  std::variant<BadRelayId, PlacementUnavailable, BadPlacementId, PlacementDerived> value;
  bool operator==(const RosterMemberError&) const = default;
};

// The placement members of one roster member of a gateway's roster answer; they stand in the
// member's own object, so the member's record reads them through these fields.
struct RosterMemberV2Wire {
  static constexpr std::string_view kJsonName = "RosterMemberV2Wire";
  uint32_t index = 0;
  std::string relay_id;                     // 64 hex digits
  std::optional<std::string> placement_id;  // 64 hex digits, the last two the first byte
  std::string placement_source;
  std::string placement_unavailable_reason;
  std::string placement_derived_reason;

  // Trusted only for a placement that the chain node reported; a gateway's own derivation is
  // refused.
  base::Result<PlacedRosterMember, RosterMemberError> check() const;

  template <class V>
  void fields(V& v) {
    v("index", index);
    v("relay_id", relay_id);
    v("placement_id", placement_id);
    v("placement_source", placement_source, wire_json::defaulted);
    v("placement_unavailable_reason", placement_unavailable_reason, wire_json::defaulted);
    v("placement_derived_reason", placement_derived_reason, wire_json::defaulted);
  }
  bool operator==(const RosterMemberV2Wire&) const = default;
};

}  // namespace messenger_registration::relays
