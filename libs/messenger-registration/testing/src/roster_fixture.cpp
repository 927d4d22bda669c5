/*
 * Builds a relay roster step by step: members, leaves, root, attestation, payload, coinbase and
 * txid. Each step takes the result of the one before, and a requested break is applied just after
 * the values it must contradict have been computed. The v1 and v2 records of a member describe the
 * same relay, so whatever changes a relay id must change both. Bad requests, such as too many
 * pattern members, end in base::fatal.
 */
#include "messenger_registration/testing/roster_fixture.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "base/result.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "segwit_tx/transaction.h"

namespace messenger_registration::testing {
namespace {

using base::testing::filled;
using roster::Hash32;

base::Bytes filled_bytes(size_t n, uint8_t byte) { return base::Bytes(n, byte); }

void put_le(base::Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The limit comes from the byte: member 14 gets 0xff, while member 15 would get 0x110, cut to
// 0x10, and break the ascending order.
uint8_t relay_byte(size_t i) {
  if (i >= 15) base::fatal("roster fixture: at most 15 members");
  return static_cast<uint8_t>(0x11 * (i + 1));
}

// The pattern's v1 records under the given relay ids, as many as there are ids.
std::vector<roster::TrstMemberV1> members_v1_of(const std::vector<Hash32>& ids) {
  std::vector<roster::TrstMemberV1> out;
  for (size_t i = 0; i < ids.size(); ++i) {
    // k wraps after 256 members, so in a large roster the fields built from it repeat; relay_id
    // and stake_sat do not depend on it.
    const auto k = static_cast<uint8_t>(i);
    out.push_back({.relay_id = ids[i],
                   .owner_key_hash = filled<20>(0xa0 + k),
                   .payout_key_hash = filled<20>(0xb0 + k),
                   .stake_txid = filled<32>(0xc0 + k),
                   .stake_vout = k + 1u,
                   .stake_sat = 100000000ull * (i + 1) + 7,
                   .register_height = 1000u + k,
                   .last_heartbeat_height = 2000u + k,
                   .inactive = 0});
  }
  return out;
}

core_crypto::signatures::KeyPair anchored_key(size_t i) {
  return core_crypto::testing::filled_key(static_cast<uint8_t>(0x41 + i));
}

// Member i of the v2 pattern turned into a relay with its own key and a descriptor that its
// TREP record anchors; the v1 record takes the key as well.
descriptor::SignedRelayDescriptor anchor_member(roster::TrstMemberV2& m, roster::TrstMemberV1& v1,
                                                size_t i,
                                                const core_crypto::signatures::KeyPair& key) {
  const auto& pk = key.public_key_bytes();
  std::copy(pk.begin(), pk.end(), m.relay_id.begin());
  v1.relay_id = m.relay_id;
  m.service_key_hash = filled_bytes(20, 0x55);
  m.addr_kind = roster::AddrKind::Ipv4;
  m.descriptor_address = {127, 0, 0, 1};
  m.port = static_cast<uint16_t>(4430 + i);

  descriptor::RelayDescriptor d;
  d.relay_pubkey.assign(pk.begin(), pk.end());
  d.endpoint.label = "relay-" + std::to_string(i);
  d.endpoint.https = "https://127.0.0.1:" + std::to_string(m.port);
  d.endpoint.relay_pubkey = d.relay_pubkey;
  d.endpoint.tls_spki = filled_bytes(32, static_cast<uint8_t>(0x30 + i));
  // Computed from the record as it stands here: the relay id, service key and address are already
  // the new ones, so keep this below those assignments.
  d.endpoint.placement_id = roster::trst_placement_v2(m);
  d.capabilities.message = d.capabilities.clearnet = true;
  d.protocol_version = 1;
  d.weight = 100;
  auto signed_descriptor = descriptor::SignedRelayDescriptor::sign_with(
      std::move(d), 7, 20000, filled<32>(static_cast<uint8_t>(0x70 + i)), key);
  if (!signed_descriptor) base::fatal("roster fixture: a relay descriptor did not sign");
  const auto anchor = signed_descriptor->anchor_hash();
  // The hash exists only once the descriptor is signed, so these fields come last. seq and
  // valid_until_height must equal the 7 and 20000 given to sign_with, or record and descriptor
  // would disagree.
  m.anchor_hash.assign(anchor.begin(), anchor.end());
  m.seq = 7;
  m.valid_until_height = 20000;
  return std::move(signed_descriptor).value();
}

// Anchored members in ascending key order, each with its descriptor.
void anchor_members(RosterChain& c) {
  std::vector<size_t> order(c.members_v2.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<core_crypto::signatures::KeyPair> keys;
  // order still counts 0, 1, 2 here, so keys[i] belongs to seed i; sorting order afterwards leaves
  // keys in place.
  for (size_t i : order) keys.push_back(anchored_key(i));
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return keys[a].public_key_bytes() < keys[b].public_key_bytes();
  });
  for (size_t i = 0; i < order.size(); ++i) {
    // The slot takes the key of its rank, while label and port follow the slot. If seed 1 has the
    // lowest key, member 0 gets keys[1] and still announces port 4430.
    c.descriptors.push_back(anchor_member(c.members_v2[i], c.members_v1[i], i, keys[order[i]]));
  }
}

}  // namespace

Hash32 test_genesis() {
  Hash32 g;
  std::iota(g.begin(), g.end(), uint8_t{0});
  return g;
}

roster::RosterNetworks test_networks() { return {.closed_testnet = test_genesis()}; }

std::vector<roster::TrstMemberV1> sample_members_v1(size_t count) {
  std::vector<Hash32> ids;
  for (size_t i = 0; i < count; ++i) ids.push_back(filled<32>(relay_byte(i)));
  return members_v1_of(ids);
}

std::vector<roster::TrstMemberV2> sample_members_v2(size_t count) {
  std::vector<roster::TrstMemberV2> out;
  for (size_t i = 0; i < count; ++i) {
    const auto k = static_cast<uint8_t>(i);
    roster::TrstMemberV2 m;
    m.relay_id = filled<32>(relay_byte(i));
    m.registration_txid = filled<32>(0xd0 + k);
    m.registration_block_hash = filled<32>(0xe0 + k);
    // Three kinds of member take turns, so a roster of three or more holds each of them.
    switch (i % 3) {
      case 0:
        m.service_key_hash = filled_bytes(20, 0x55);
        m.addr_kind = roster::AddrKind::Ipv4;
        m.descriptor_address = {127, 0, 0, 1};
        m.port = 443;
        m.anchor_hash = filled_bytes(32, 0x66);
        m.seq = 7;
        m.valid_until_height = 20000;
        break;
      case 1:
        // Without a descriptor, the address, anchor and service key keep the record's defaults.
        break;
      case 2:
        m.addr_kind = roster::AddrKind::Onion;
        m.descriptor_address = filled_bytes(32, 0x77);
        m.port = 9001;
        m.anchor_hash = filled_bytes(32, 0x88);
        m.seq = 1;
        m.valid_until_height = 30000;
        break;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The layout is 4 bytes of tag, 1 of version, three little-endian numbers of 4 bytes and the root
// of 32, 49 in all.
base::Bytes trst_payload(const roster::TrstAttestation& a) {
  base::Bytes out = {'T', 'R', 'S', 'T', a.version};
  put_le(out, a.roster_epoch);
  put_le(out, a.snapshot_height);
  put_le(out, a.member_count);
  base::append(out, a.root);
  return out;
}

base::Bytes op_return_script(base::ByteView data, bool pushdata1) {
  base::Bytes out = {0x6a};
  // Up to 75 bytes the length itself is the push opcode; beyond that 0x4c must precede it. A
  // payload of 49 bytes starts 6a 31, or 6a 4c 31 when pushdata1 is asked for. The length is one
  // byte in both forms, so data must not exceed 255 bytes.
  if (pushdata1 || data.size() > 75) {
    out.push_back(0x4c);
  }
  out.push_back(static_cast<uint8_t>(data.size()));
  base::append(out, data);
  return out;
}

base::Bytes coinbase_bytes(const std::vector<base::Bytes>& scripts, uint32_t height, bool segwit) {
  segwit_tx::Transaction tx;
  tx.version = 1;
  segwit_tx::TxIn in;
  in.prevout.vout = 0xffffffffu;
  // The script opens with a push of three bytes, the height in little-endian order: 10,080 gives
  // 03 60 27 00. The height must therefore fit in three bytes.
  in.script_sig = {3};
  for (int i = 0; i < 3; ++i) in.script_sig.push_back(static_cast<uint8_t>(height >> (8 * i)));
  // A segwit coinbase carries one witness item of 32 bytes.
  if (segwit) in.witness = {base::Bytes(32, 0)};
  tx.inputs.push_back(std::move(in));
  base::Bytes pay = {0x00, 0x14};
  base::append(pay, filled_bytes(20, 0x99));
  tx.outputs.push_back({5000000000ull, std::move(pay)});
  for (const auto& s : scripts) tx.outputs.push_back({0, s});
  tx.lock_time = 0;
  return segwit_tx::serialize(tx);
}

RosterChain roster_chain(const RosterChainShape& options) {
  RosterChain c;
  c.genesis = options.genesis.value_or(test_genesis());
  c.height = options.snapshot_height + 1;
  std::vector<Hash32> leaves;
  const size_t count = options.relay_ids.empty() ? options.members : options.relay_ids.size();
  if (options.relay_ids.empty()) {
    // The v1 records are filled under both versions, since anchoring and the breaks change them
    // together with the v2 ones.
    c.members_v1 = sample_members_v1(count);
  } else {
    // Chosen ids, as many as a network has relays.
    if (options.version != 1) base::fatal("roster fixture: chosen relay ids need leaf version 1");
    auto ids = options.relay_ids;
    // The given ids may come in any order, but the roster lists its members ascending.
    std::sort(ids.begin(), ids.end());
    c.members_v1 = members_v1_of(ids);
  }
  if (options.version == 1) {
    if (options.anchored) base::fatal("roster fixture: anchored relays need leaf version 2");
    leaves = roster::roster_leaves(c.members_v1, c.genesis);
  } else {
    c.members_v2 = sample_members_v2(count);
    // Anchoring replaces relay ids and descriptor fields, so it has to happen before the leaves
    // are hashed.
    if (options.anchored) anchor_members(c);
    for (const auto& m : c.members_v2) leaves.push_back(roster::trst_leaf_v2(m, c.genesis));
  }
  c.attestation = {.root = roster::trst_root(leaves),
                   .roster_epoch = options.roster_epoch,
                   .snapshot_height = options.snapshot_height,
                   .member_count = static_cast<uint32_t>(count),
                   .version = options.version};

  // Breaks of the members, after the root was taken: the same change in both records.
  auto each_member = [&](auto&& change) {
    change(c.members_v1);
    // Under version 1 the v2 list is empty, and swapping its first two members or taking its last
    // would be undefined. The roster itself needs two members for a swap and one for the other
    // member breaks.
    if (options.version == 2) change(c.members_v2);
  };
  switch (options.broken) {
    case RosterBreak::MemberOutOfOrder:
      each_member([](auto& ms) { std::swap(ms[0], ms[1]); });
      break;
    case RosterBreak::MemberInactive:
      each_member([](auto& ms) { ms.back().inactive = 1; });
      break;
    case RosterBreak::MemberChanged:
      // Only the last byte changes, so the pattern's members stay in ascending order and the
      // mismatch with the root is the only thing wrong.
      each_member([](auto& ms) { ms.back().relay_id.back() ^= 0x01; });
      break;
    case RosterBreak::CountOff:
      // Done before the payload is built, so the coinbase carries the wrong count too.
      ++c.attestation.member_count;
      break;
    default:
      break;
  }

  c.payload = trst_payload(c.attestation);
  // These two breaks touch only the bytes, and c.attestation keeps the true values. Index 4 is the
  // version, right after the four letters of the tag.
  if (options.broken == RosterBreak::PayloadShort) c.payload.pop_back();
  if (options.broken == RosterBreak::PayloadVersion) c.payload[4] = 3;
  std::vector<base::Bytes> scripts;
  if (options.broken != RosterBreak::NoTrst) {
    scripts.push_back(op_return_script(c.payload, options.pushdata1));
  }
  if (options.broken == RosterBreak::SecondTrst) {
    // Built afresh from the attestation, so the second output is valid in its own right.
    scripts.push_back(op_return_script(trst_payload(c.attestation)));
  }
  c.coinbase = coinbase_bytes(scripts, c.height, options.segwit);
  // The txid is taken from the parsed transaction, as a segwit txid leaves out the witness and is
  // not simply the hash of these raw bytes.
  c.txid = segwit_tx::txid(MUST(segwit_tx::parse_transaction(c.coinbase)));
  // Flipped last, so the coinbase stays intact and only the link to the proven txid fails.
  if (options.broken == RosterBreak::TxidOff) c.txid[0] ^= 0x01;
  return c;
}

}  // namespace messenger_registration::testing
