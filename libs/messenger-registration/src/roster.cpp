#include "messenger_registration/roster.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "messenger_registration/sha256d.h"
#include "segwit_tx/transaction.h"

namespace messenger_registration::roster {
namespace {

void put_le(base::Bytes& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put(base::Bytes& out, base::ByteView bytes) { base::append(out, bytes); }
void put(base::Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}
// Members come with their fields' sizes checked by whoever built them; a longer string only
// makes a leaf that no chain commits.
void put_short(base::Bytes& out, base::ByteView bytes) {
  out.push_back(static_cast<uint8_t>(bytes.size()));
  put(out, bytes);
}

uint64_t get_le(base::ByteView bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

constexpr std::string_view kMagic = "TRST";

// The checks both roster versions share, after the version check.
template <class Member, class Leaf>
base::Result<void, std::string_view> verify_members(const TrstAttestation& attestation,
                                                    std::span<const Member> members, Leaf leaf) {
  if (attestation.member_count == 0) return base::fail("the committed roster is empty");
  if (members.size() != attestation.member_count) {
    return base::fail("member count does not match the committed count");
  }
  for (size_t i = 1; i < members.size(); ++i) {
    if (!(members[i - 1].relay_id < members[i].relay_id)) {
      return base::fail("members are not in the chain's ascending relay_id order");
    }
  }
  for (const auto& m : members) {
    if (m.inactive != 0) return base::fail("a roster member is not ACTIVE");
  }
  std::vector<Hash32> leaves;
  leaves.reserve(members.size());
  for (const auto& m : members) leaves.push_back(leaf(m));
  if (trst_root(leaves) != attestation.root) {
    return base::fail("recomputed roster root does not match the committed root");
  }
  return base::ok();
}

std::string_view coinbase_refusal(const segwit_tx::TxParseFailure& failure, base::ByteView raw) {
  using segwit_tx::TxField;
  switch (failure.field) {
    case TxField::Version:
      break;
    case TxField::WitnessFlag:
      return raw[5] == 0 ? "segwit dummy with zero flags"
                         : "shielded/Sapling transaction shape is not accepted here";
    case TxField::InputCount:
      return "malformed input count";
    case TxField::Outpoint:
      return "truncated input outpoint";
    case TxField::ScriptSigLength:
      return "malformed scriptSig length";
    case TxField::ScriptSig:
      return "truncated scriptSig";
    case TxField::Sequence:
      return "truncated input sequence";
    case TxField::OutputCount:
      return "malformed output count";
    case TxField::Value:
      return "truncated output value";
    case TxField::ScriptPubKeyLength:
      return "malformed scriptPubKey length";
    case TxField::ScriptPubKey:
      return "truncated scriptPubKey";
    case TxField::WitnessCount:
      return "malformed witness stack";
    case TxField::WitnessItemLength:
      return "malformed witness item";
    case TxField::WitnessItem:
      return "truncated witness item";
    case TxField::LockTime:
      return "trailing bytes after nLockTime";
  }
  return "coinbase too short to be a transaction";
}

// The data of an OP_RETURN script's first push when it fits and begins with the magic.
std::optional<base::ByteView> trst_push(base::ByteView script) {
  if (script.size() < 2 || script[0] != 0x6a) return std::nullopt;
  const uint8_t op = script[1];
  size_t at = 2;
  uint64_t length = 0;
  if (op >= 1 && op <= 75) {
    length = op;
  } else if (op >= 0x4c && op <= 0x4e) {
    const int width = op == 0x4c ? 1 : op == 0x4d ? 2 : 4;
    if (script.size() - at < static_cast<size_t>(width)) return std::nullopt;
    length = get_le(script, at, width);
    at += width;
  } else {
    return std::nullopt;
  }
  if (length > script.size() - at || length < kMagic.size()) return std::nullopt;
  const auto data = script.subspan(at, length);
  if (std::memcmp(data.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  return data;
}

constexpr std::string_view kRejectedTrst =
    "coinbase carries an TRST output the consensus parser rejects";
constexpr std::string_view kUnknownTrstVersion =
    "coinbase carries an TRST output of an unknown version";

std::string_view payload_refusal(TrstPayloadError error) {
  return error == TrstPayloadError::UnknownVersion ? kUnknownTrstVersion : kRejectedTrst;
}

}  // namespace

std::optional<uint64_t> read_varint(base::ByteView bytes, size_t& pos) {
  if (pos >= bytes.size()) return std::nullopt;
  const uint8_t first = bytes[pos];
  if (first < 0xfd) {
    ++pos;
    return first;
  }
  const int width = first == 0xfd ? 2 : first == 0xfe ? 4 : 8;
  const uint64_t least = first == 0xfd ? 0xfd : first == 0xfe ? 0x10000 : 0x100000000;
  if (bytes.size() - pos - 1 < static_cast<size_t>(width)) return std::nullopt;
  const uint64_t value = get_le(bytes, pos + 1, width);
  if (value < least) return std::nullopt;
  pos += 1 + width;
  return value;
}

Hash32 trst_leaf_v1(const TrstMemberV1& m, const Hash32& genesis) {
  base::Bytes pre;
  pre.reserve(176);
  put(pre, std::string_view("Tavrin/TRST/leaf/v1"));
  put(pre, genesis);
  put(pre, m.relay_id);
  put(pre, m.owner_key_hash);
  put(pre, m.payout_key_hash);
  put(pre, m.stake_txid);
  put_le(pre, m.stake_vout, 4);
  put_le(pre, m.stake_sat, 8);
  put_le(pre, m.register_height, 4);
  put_le(pre, m.last_heartbeat_height, 4);
  pre.push_back(m.inactive);
  return proof::sha256d(pre);
}

Hash32 trst_placement_v2(const TrstMemberV2& m) {
  base::Bytes pre;
  put(pre, std::string_view("Tavrin/TRST/placement/v2"));
  put(pre, m.registration_txid);
  put(pre, m.registration_block_hash);
  return proof::sha256d(pre);
}

Hash32 trst_leaf_v2(const TrstMemberV2& m, const Hash32& genesis) {
  base::Bytes pre;
  put(pre, std::string_view("Tavrin/TRST/leaf/v2"));
  put(pre, genesis);
  put(pre, m.relay_id);
  put(pre, trst_placement_v2(m));
  put_short(pre, m.service_key_hash);
  pre.push_back(static_cast<uint8_t>(m.addr_kind));
  put_short(pre, m.descriptor_address);
  put_le(pre, m.port, 2);
  put_short(pre, m.anchor_hash);
  put_le(pre, m.seq, 4);
  put_le(pre, m.valid_until_height, 4);
  pre.push_back(m.inactive);
  return proof::sha256d(pre);
}

uint8_t trst_leaf_version(const Hash32& genesis, int64_t height, const RosterNetworks& networks) {
  const int64_t threshold =
      networks.closed_testnet == genesis ? kClosedTestnetLeafV2Height : 2147483647;
  return height < threshold ? 1 : 2;
}

std::vector<Hash32> roster_leaves(std::span<const TrstMemberV1> members, const Hash32& genesis) {
  std::vector<Hash32> leaves;
  leaves.reserve(members.size());
  for (const auto& m : members) leaves.push_back(trst_leaf_v1(m, genesis));
  return leaves;
}

Hash32 trst_root(std::span<const Hash32> leaves) {
  if (leaves.empty()) return Hash32{};
  std::vector<Hash32> level(leaves.begin(), leaves.end());
  while (level.size() > 1) {
    if (level.size() % 2 == 1) level.push_back(level.back());
    std::vector<Hash32> up;
    up.reserve(level.size() / 2);
    for (size_t i = 0; i < level.size(); i += 2) {
      std::array<uint8_t, 64> pair;
      std::copy(level[i].begin(), level[i].end(), pair.begin());
      std::copy(level[i + 1].begin(), level[i + 1].end(), pair.begin() + 32);
      up.push_back(proof::sha256d(pair));
    }
    level = std::move(up);
  }
  return level[0];
}

base::Result<void, std::string_view> verify_roster(const TrstAttestation& attestation,
                                                   std::span<const TrstMemberV1> members,
                                                   const Hash32& genesis) {
  if (attestation.version != 1) return base::fail("unknown attestation version");
  return verify_members(attestation, members,
                        [&](const TrstMemberV1& m) { return trst_leaf_v1(m, genesis); });
}

base::Result<void, std::string_view> verify_roster_v2(const TrstAttestation& attestation,
                                                      std::span<const TrstMemberV2> members,
                                                      const Hash32& genesis,
                                                      const RosterNetworks& networks) {
  if (attestation.version != 2 ||
      trst_leaf_version(genesis, int64_t{attestation.snapshot_height} + 1, networks) != 2) {
    return base::fail("attestation version disagrees with chain height");
  }
  return verify_members(attestation, members,
                        [&](const TrstMemberV2& m) { return trst_leaf_v2(m, genesis); });
}

base::Result<CoinbaseTx, std::string_view> parse_coinbase(base::ByteView raw) {
  if (raw.size() < 10) return base::fail("coinbase too short to be a transaction");
  auto tx = segwit_tx::parse_transaction_located(raw, segwit_tx::TxRules::Shape);
  if (!tx) return base::fail(coinbase_refusal(tx.error(), raw));
  CoinbaseTx out;
  out.txid = segwit_tx::txid(*tx);
  out.output_scripts.reserve(tx->outputs.size());
  for (auto& o : tx->outputs) out.output_scripts.push_back(std::move(o.script_pubkey));
  return out;
}

base::Result<TrstAttestation, TrstPayloadError> parse_trst_payload(base::ByteView p) {
  if (p.size() < kMagic.size() || std::memcmp(p.data(), kMagic.data(), kMagic.size()) != 0) {
    return base::fail(TrstPayloadError::NotTrst);
  }
  if (p.size() != kTrstPayloadSize) return base::fail(TrstPayloadError::WrongLength);
  if (p[4] != 1 && p[4] != 2) return base::fail(TrstPayloadError::UnknownVersion);
  TrstAttestation a;
  a.version = p[4];
  a.roster_epoch = static_cast<uint32_t>(get_le(p, 5, 4));
  a.snapshot_height = static_cast<uint32_t>(get_le(p, 9, 4));
  a.member_count = static_cast<uint32_t>(get_le(p, 13, 4));
  std::copy_n(p.begin() + 17, 32, a.root.begin());
  return a;
}

base::Result<TrstAttestation, std::string_view> attestation_from_anchored_coinbase(
    base::ByteView raw, const Hash32& proven_txid, bool not_first) {
  if (not_first) {
    return base::fail(
        "the proven transaction is not transaction 0 of its block, so not its coinbase");
  }
  const CoinbaseTx coinbase = TRY(parse_coinbase(raw));
  if (coinbase.txid != proven_txid) {
    return base::fail("the coinbase bytes do not hash to the transaction the header walk proved");
  }
  std::optional<TrstAttestation> found;
  for (const auto& script : coinbase.output_scripts) {
    const auto push = trst_push(script);
    if (!push) continue;
    auto attestation = parse_trst_payload(*push);
    if (!attestation) return base::fail(payload_refusal(attestation.error()));
    if (found) return base::fail("more than one TRST output in the coinbase");
    found = *attestation;
  }
  if (!found) return base::fail("no TRST attestation in this coinbase");
  return *found;
}

base::Result<std::optional<int64_t>, std::string> resolve_unanchored_window(
    const Hash32& genesis, std::optional<int64_t> configured, std::string_view setting_name,
    const RosterNetworks& networks) {
  const auto network = network_window(genesis, networks);
  if (!network || !configured) return network ? network->unanchored_until : configured;
  if (configured == network->unanchored_until) return configured;
  const std::string window = network->unanchored_until
                                 ? "до высоты " + std::to_string(*network->unanchored_until)
                                 : std::string("нет окна");
  return base::fail(std::string(setting_name) + "=" + std::to_string(*configured) +
                    " расходится с параметрами сети " + std::string(network->label) +
                    ": окно D-374 этой сети — " + window +
                    " (D-414 п.7: переменная окна действует только в regtest/dev; на сети узла "
                    "окно берётся из её параметров)");
}

bool unanchored_window_admits(std::optional<int64_t> window, int64_t height) {
  return window && *window > 0 && height >= 0 && height < *window;
}

AnchorAdmission anchor_admission(std::optional<int64_t> depth, std::optional<int64_t> window,
                                 int64_t height) {
  const bool admitted = unanchored_window_admits(window, height);
  if (depth) {
    if (*depth >= kAnchorFinalDepth) return AnchorAdmission::Final;
    return admitted ? AnchorAdmission::InWindow : AnchorAdmission::Shallow;
  }
  return admitted ? AnchorAdmission::InWindow : AnchorAdmission::Unanchored;
}

}  // namespace messenger_registration::roster
