/*
 * Rebuilds the roster's Merkle leaves and root from the relay registry and accepts the gateway's
 * snapshot only if they match. roster_members_verified_from_parts is the entry: it has
 * roster_preimages_from_parts join snapshot members to registry rows, hash them as v1 or v2 leaves
 * and compare, then wraps the result in VerifiedRosterMembers. That object checks placements and
 * attestations against the stored preimages. The leaf version follows from genesis, height and
 * networks, so the same three must be used throughout.
 */
#include "messenger_gateway_client/verified_roster.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "address_text.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_gateway_client {
namespace {

namespace roster = messenger_registration::roster;
using roster::AddrKind;
using roster::Hash32;

// Stake amounts arrive unsigned but must fit a signed 64-bit value.
constexpr uint64_t kMaxStakeSat = uint64_t{std::numeric_limits<int64_t>::max()};
constexpr uint64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

GatewayError malformed() { return GatewayError(GatewayError::Kind::Malformed); }

// Requires exactly N bytes of hex and turns a parse failure into Malformed, so that callers can
// use TRY.
template <size_t N>
base::Result<std::array<uint8_t, N>, GatewayError> hex_field(std::string_view text) {
  auto bytes = fixed_hex<N>(text);
  if (!bytes) return base::fail(malformed());
  return *bytes;
}

// A hash the gateway writes in display order, as the chain holds it.
base::Result<Hash32, GatewayError> display_hash_field(std::string_view text) {
  auto hash = rev32(text);
  if (!hash) return base::fail(malformed());
  return *hash;
}

base::Result<uint32_t, GatewayError> height_field(uint64_t value) {
  if (value > kMaxU32) return base::fail(malformed());
  return static_cast<uint32_t>(value);
}

// Takes relay_id from the snapshot and the other fields from the registry row. row.entry.stake is
// dereferenced unchecked, so the caller must have tested it.
base::Result<roster::TrstMemberV1, GatewayError> member_v1(const RosterMemberView& member,
                                                           const RosterRegistryRow& row) {
  const auto& stake = *row.entry.stake;
  roster::TrstMemberV1 m;
  m.relay_id = TRY(hex_field<32>(member.relay_id));
  m.owner_key_hash = TRY(hex_field<20>(row.entry.owner_key_hash));
  m.payout_key_hash = TRY(hex_field<20>(row.entry.payout_key_hash));
  // The txid is written in display order and needs its bytes reversed, unlike the key hashes
  // above. Reading it straight would change the leaf hash.
  m.stake_txid = TRY(display_hash_field(stake.txid));
  if (stake.amount_sat > kMaxStakeSat) return base::fail(malformed());
  m.stake_sat = stake.amount_sat;
  m.stake_vout = stake.vout;
  m.register_height = TRY(height_field(row.entry.register_height));
  m.last_heartbeat_height = TRY(height_field(row.last_heartbeat_height));
  // An exact, case-sensitive match: every status other than ACTIVE counts as inactive.
  m.inactive = row.entry.status == "ACTIVE" ? 0 : 1;
  return m;
}

// The descriptor anchor as the leaf commits it; no record commits nothing.
base::Result<void, GatewayError> add_trep(roster::TrstMemberV2& m, const RosterTrepPreimage& t) {
  // Stays empty for an unknown addr_type as well as for an unreadable address, so one test below
  // covers both. The type is matched exactly, without trimming or lowercasing.
  std::optional<base::Bytes> address;
  if (t.addr_type == "onion") {
    m.addr_kind = AddrKind::Onion;
    if (auto key = fixed_hex<32>(t.addr)) address = base::Bytes(key->begin(), key->end());
  } else if (t.addr_type == "ipv4") {
    m.addr_kind = AddrKind::Ipv4;
    address = ipv4_bytes(t.addr);
  } else if (t.addr_type == "ipv6") {
    m.addr_kind = AddrKind::Ipv6;
    address = ipv6_bytes(t.addr);
  }
  if (!address) return base::fail(malformed());
  const auto anchor = TRY(hex_field<32>(t.anchor_hash));
  m.descriptor_address = std::move(*address);
  m.port = t.port;
  m.anchor_hash = base::Bytes(anchor.begin(), anchor.end());
  m.seq = t.seq;
  m.valid_until_height = t.valid_until_height;
  return base::ok();
}

// Reuses the relay_id and inactive flag already worked out for v1. The registration hashes and the
// service key field are optional in the row but required for a v2 leaf, so a missing one is
// Malformed.
base::Result<roster::TrstMemberV2, GatewayError> member_v2(const roster::TrstMemberV1& v1,
                                                           const RosterRegistryRow& row) {
  roster::TrstMemberV2 m;
  m.relay_id = v1.relay_id;
  m.inactive = v1.inactive;
  if (!row.registration_txid || !row.registration_block_hash || !row.service_key_hash) {
    return base::fail(malformed());
  }
  m.registration_txid = TRY(display_hash_field(*row.registration_txid));
  m.registration_block_hash = TRY(display_hash_field(*row.registration_block_hash));
  // An empty string is a valid answer meaning no service key, and leaves the committed field
  // empty. Null was refused above.
  if (!row.service_key_hash->empty()) {
    const auto hash = TRY(hex_field<20>(*row.service_key_hash));
    m.service_key_hash.assign(hash.begin(), hash.end());
  }
  if (row.trep) TRY(add_trep(m, *row.trep));
  return m;
}

}  // namespace

base::Result<RosterPreimages, GatewayError> roster_preimages_from_parts(
    const RosterSnapshot& snapshot, std::span<const RosterRegistryRow> rows, const Hash32& genesis,
    const roster::RosterNetworks& networks) {
  // Keys are lowercased here and at the lookup, so hex case cannot hide a match or a duplicate.
  // The pointers refer into rows, which outlives the map.
  std::unordered_map<std::string, const RosterRegistryRow*> by_relay;
  by_relay.reserve(rows.size());
  for (const auto& row : rows) {
    if (!by_relay.emplace(base::ascii_lower(row.entry.relay_id), &row).second) {
      return base::fail(
          GatewayError::roster_mismatch("the relay registry lists one relay_id twice"));
    }
  }
  // The height selects the leaf version, so a negative one is refused before that choice.
  if (snapshot.height < 0) return base::fail(malformed());
  const uint8_t version = roster::trst_leaf_version(genesis, snapshot.height, networks);

  RosterPreimages out;
  std::vector<Hash32> leaves;
  leaves.reserve(snapshot.members.size());
  // Leaves are gathered in snapshot order. Registry rows that no snapshot member names are
  // ignored, whereas a member without a row or without a stake fails the whole roster.
  for (const auto& member : snapshot.members) {
    const auto found = by_relay.find(base::ascii_lower(member.relay_id));
    if (found == by_relay.end()) {
      return base::fail(
          GatewayError::roster_mismatch("a roster member is absent from the relay registry"));
    }
    const RosterRegistryRow& row = *found->second;
    if (!row.entry.stake) {
      return base::fail(GatewayError::roster_mismatch("a roster member has no stake"));
    }
    auto v1 = TRY(member_v1(member, row));
    Hash32 leaf;
    // v1 is built in either case because v2 starts from it, and members_v1 is filled for both
    // versions; members_v2 stays empty unless the version is 2.
    if (version == 2) {
      auto v2 = TRY(member_v2(v1, row));
      leaf = roster::trst_leaf_v2(v2, genesis);
      out.members_v2.push_back(std::move(v2));
    } else {
      leaf = roster::trst_leaf_v1(v1, genesis);
    }
    // Comparing leaf by leaf before the root tells a wrong member apart from a wrong root.
    if (!same_hex(base::to_hex(leaf), member.leaf_internal)) {
      return base::fail(GatewayError::roster_mismatch(
          "a rebuilt roster leaf is not the leaf the gateway published"));
    }
    out.members_v1.push_back(v1);
    leaves.push_back(leaf);
  }
  const Hash32 root = roster::trst_root(leaves);
  // The same root is compared twice: in internal byte order with the gateway's value, then in
  // display order with the value attributed to the node. Both must agree.
  if (!same_hex(base::to_hex(root), snapshot.merkle_root_internal)) {
    return base::fail(GatewayError::roster_mismatch(
        "the rebuilt roster root is not the root the gateway published"));
  }
  if (!same_hex(display_hex(root), snapshot.node_merkle_root)) {
    return base::fail(GatewayError::roster_mismatch(
        "the rebuilt roster root is not the root the node committed"));
  }
  return out;
}

VerifiedRosterMembers::VerifiedRosterMembers(RosterSnapshot snapshot, RosterPreimages preimages,
                                             const Hash32& genesis,
                                             const roster::RosterNetworks& networks)
    : snapshot_(std::move(snapshot)),
      preimages_(std::move(preimages)),
      genesis_(genesis),
      networks_(networks) {}

// Derived from the same inputs as during the build, so it also tells whether members_v2 was
// filled.
uint8_t VerifiedRosterMembers::leaf_version() const {
  return roster::trst_leaf_version(genesis_, snapshot_.height, networks_);
}

// Hashes the stored preimages afresh instead of returning a root saved earlier.
Hash32 VerifiedRosterMembers::rebuilt_root() const {
  if (leaf_version() != 2) return roster::trst_root(roster::roster_leaves(members_v1(), genesis_));
  std::vector<Hash32> leaves;
  leaves.reserve(members_v2().size());
  for (const auto& m : members_v2()) leaves.push_back(roster::trst_leaf_v2(m, genesis_));
  return roster::trst_root(leaves);
}

// Recomputes placement_id from the verified v2 preimage for members in the answer, so a number
// that does not follow from the roster is refused. With v1 leaves it succeeds at once, without
// comparing anything.
base::Result<void, GatewayError> VerifiedRosterMembers::check_placements(
    const roster_v2::RosterV2& answer) const {
  if (leaf_version() != 2) return base::ok();
  for (const auto& member : answer.members) {
    const auto committed =
        std::find_if(members_v2().begin(), members_v2().end(),
                     [&](const auto& m) { return m.relay_id == member.placement.relay_id; });
    if (committed == members_v2().end()) {
      return base::fail(GatewayError::roster_mismatch("placement has no committed v2 preimage"));
    }
    if (roster::trst_placement_v2(*committed) != member.placement.placement_id) {
      return base::fail(
          GatewayError::roster_mismatch("placement_id differs from committed v2 preimage"));
    }
  }
  return base::ok();
}

base::Result<void, std::string_view> VerifiedRosterMembers::verify_attestation(
    const roster::TrstAttestation& attestation) const {
  // Widened before adding 1, so a snapshot_height of 4294967295 gives 4294967296 and not 0. The
  // expected version is taken at this next height, not from leaf_version().
  const int64_t height = int64_t{attestation.snapshot_height} + 1;
  const uint8_t version = roster::trst_leaf_version(genesis_, height, networks_);
  if (attestation.version != version) {
    return base::fail("attestation version disagrees with chain height");
  }
  if (version == 2) {
    return roster::verify_roster_v2(attestation, members_v2(), genesis_, networks_);
  }
  return roster::verify_roster(attestation, members_v1(), genesis_);
}

base::Result<VerifiedRosterMembers, GatewayError> roster_members_verified_from_parts(
    RosterSnapshot snapshot, const RosterRegistry& registry, const Hash32& genesis,
    const roster::RosterNetworks& networks) {
  // Must run before the snapshot is moved into the result, since it reads the snapshot by
  // reference. If it fails, no VerifiedRosterMembers is built.
  auto preimages = TRY(roster_preimages_from_parts(snapshot, registry.relays, genesis, networks));
  return VerifiedRosterMembers(std::move(snapshot), std::move(preimages), genesis, networks);
}

}  // namespace messenger_gateway_client
