// The chain's relay roster as its coinbases commit it: member leaves (v1 and v2) and their
// Merkle root, the two roster checks, a strict reader of the coinbase transaction, the roster
// attestation out of a proven coinbase, and the per-network rule that admits an anchor that is
// not yet deep enough. Chain formats: little-endian integers, double SHA-256, hashes in internal
// byte order. Pure functions over plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/roster_networks.h"

namespace messenger_registration::roster {

using Hash20 = std::array<uint8_t, 20>;

// A canonical CompactSize at `pos`; `pos` moves past it only on success.
std::optional<uint64_t> read_varint(base::ByteView bytes, size_t& pos);

struct TrstMemberV1 {
  Hash32 relay_id{};
  Hash20 owner_key_hash{};
  Hash20 payout_key_hash{};
  Hash32 stake_txid{};
  uint32_t stake_vout = 0;
  uint64_t stake_sat = 0;
  uint32_t register_height = 0;
  uint32_t last_heartbeat_height = 0;
  uint8_t inactive = 0;  // 0 for a member whose registry status is active
  bool operator==(const TrstMemberV1&) const = default;
};

using descriptor::AddrKind;

struct TrstMemberV2 {
  Hash32 relay_id{};
  Hash32 registration_txid{};
  Hash32 registration_block_hash{};
  base::Bytes service_key_hash;  // empty or 20 bytes
  AddrKind addr_kind = AddrKind::None;
  base::Bytes descriptor_address;  // empty, 4, 16 or 32 bytes after the kind
  uint16_t port = 0;
  base::Bytes anchor_hash;  // empty or 32 bytes
  uint32_t seq = 0;
  uint32_t valid_until_height = 0;
  uint8_t inactive = 0;
  bool operator==(const TrstMemberV2&) const = default;
};

Hash32 trst_leaf_v1(const TrstMemberV1& member, const Hash32& genesis);
Hash32 trst_leaf_v2(const TrstMemberV2& member, const Hash32& genesis);
// Depends only on the registration transaction and its block.
Hash32 trst_placement_v2(const TrstMemberV2& member);

// 1 below the chain's threshold height, 2 from it on.
uint8_t trst_leaf_version(const Hash32& genesis, int64_t height,
                          const RosterNetworks& networks = release_roster_networks());

std::vector<Hash32> roster_leaves(std::span<const TrstMemberV1> members, const Hash32& genesis);

// Pairs hashed level by level, an odd level's last hash paired with itself; no leaves: zeros.
Hash32 trst_root(std::span<const Hash32> leaves);

// The 49-byte attestation that a coinbase output carries.
struct TrstAttestation {
  Hash32 root{};
  uint32_t roster_epoch = 0;
  uint32_t snapshot_height = 0;
  uint32_t member_count = 0;
  uint8_t version = 0;
  bool operator==(const TrstAttestation&) const = default;
};

inline constexpr size_t kTrstPayloadSize = 49;

// Refusals carry one of this module's constant English texts.
base::Result<void, std::string_view> verify_roster(const TrstAttestation& attestation,
                                                   std::span<const TrstMemberV1> members,
                                                   const Hash32& genesis);
base::Result<void, std::string_view> verify_roster_v2(
    const TrstAttestation& attestation, std::span<const TrstMemberV2> members,
    const Hash32& genesis, const RosterNetworks& networks = release_roster_networks());

struct CoinbaseTx {
  Hash32 txid{};
  std::vector<base::Bytes> output_scripts;  // every output's script, in order
};

// The transaction's shape only: it need not have one input or a null outpoint.
base::Result<CoinbaseTx, std::string_view> parse_coinbase(base::ByteView raw);

enum class TrstPayloadError : uint8_t { NotTrst, WrongLength, UnknownVersion };

base::Result<TrstAttestation, TrstPayloadError> parse_trst_payload(base::ByteView payload);

// The attestation of a coinbase whose txid the header walk proved; `not_first` says the proven
// transaction is not the block's first.
base::Result<TrstAttestation, std::string_view> attestation_from_anchored_coinbase(
    base::ByteView raw, const Hash32& proven_txid, bool not_first);

enum class AnchorAdmission : uint8_t { Final = 0, InWindow = 1, Unanchored = 2, Shallow = 3 };

inline constexpr int64_t kAnchorFinalDepth = 60;

// The window to use: the network's own, or `configured` (from the setting `setting_name`) where
// the network is unknown. A configured value that differs from a known network's is refused.
base::Result<std::optional<int64_t>, std::string> resolve_unanchored_window(
    const Hash32& genesis, std::optional<int64_t> configured, std::string_view setting_name,
    const RosterNetworks& networks = release_roster_networks());

// The window is set, above 0, and 0 <= height < window.
bool unanchored_window_admits(std::optional<int64_t> window, int64_t height);

AnchorAdmission anchor_admission(std::optional<int64_t> depth, std::optional<int64_t> window,
                                 int64_t height);

}  // namespace messenger_registration::roster
