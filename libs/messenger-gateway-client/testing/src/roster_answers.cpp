/*
 * Turns a RosterChain fixture into the answers a gateway would give about its roster: the anchor,
 * the v2 roster, the snapshot, the registry and the boundary. The builders derive shared values
 * such as roots, leaves and payout addresses from the same chain through the same helpers, so the
 * answers agree with one another. boundary_answer is assembled from the other four. Two further
 * functions start from signed relay descriptors instead of a chain, giving a roster that anchors
 * them and the body that lists them.
 */
#include "messenger_gateway_client/testing/roster_answers.h"

#include <arpa/inet.h>

#include "base/encoding.h"
#include "core_crypto/digest.h"
#include "json/codec.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_gateway_client::testing {
namespace {

using messenger_registration::roster::AddrKind;

// Onion addresses are written as hex, IP addresses in their usual text form. Any kind but Onion
// and Ipv4 is read as IPv6, so callers rule out None first. descriptor_address must hold 4 bytes
// for IPv4 and 16 for IPv6, because inet_ntop reads that many without knowing the vector's size.
std::string addr_text(const messenger_registration::roster::TrstMemberV2& m) {
  if (m.addr_kind == AddrKind::Onion) return base::to_hex(m.descriptor_address);
  char text[INET6_ADDRSTRLEN] = {};
  const int family = m.addr_kind == AddrKind::Ipv4 ? AF_INET : AF_INET6;
  inet_ntop(family, m.descriptor_address.data(), text, sizeof text);
  return text;
}

// Depends on the index alone, so member i has the same payout address in the roster, the snapshot
// and the registry.
std::string payout_address(size_t i) { return "tav1payout" + std::to_string(i); }

// The published leaf of member i, for the chain's version.
std::string leaf_hex(const messenger_registration::testing::RosterChain& chain, size_t i) {
  namespace roster = messenger_registration::roster;
  // A non-empty members_v2 makes this a v2 chain, and then i indexes that list even when the
  // caller is walking members_v1. Both lists must therefore be in the same order, and members_v2
  // must reach as far as the caller's index.
  return base::to_hex(chain.members_v2.empty()
                          ? roster::trst_leaf_v1(chain.members_v1[i], chain.genesis)
                          : roster::trst_leaf_v2(chain.members_v2[i], chain.genesis));
}

// None gives an empty string; the callers here skip members of that kind before asking.
std::string_view addr_type(AddrKind kind) {
  switch (kind) {
    case AddrKind::Ipv4:
      return "ipv4";
    case AddrKind::Ipv6:
      return "ipv6";
    case AddrKind::Onion:
      return "onion";
    case AddrKind::None:
      break;
  }
  return "";
}

}  // namespace

// The block hash is a fixed filler and not derived from the chain. The other anchor values come
// from the chain and its attestation.
RawRosterAnchorResponse anchor_answer(const messenger_registration::testing::RosterChain& chain,
                                      int64_t confirmations) {
  Hash32 block_hash{};
  block_hash.fill(0xbb);
  const auto& a = chain.attestation;
  // The anchor's own block counts as the first confirmation, hence the minus one: height 100 with
  // 60 confirmations puts the tip at 159. The final flag below turns true at 60, the same number
  // as finality_depth, so the two must be changed together.
  return {.active = true,
          .activation_height = 1,
          .roster_epoch_length = 1440,
          .finality_depth = 60,
          .tip_height = chain.height + confirmations - 1,
          .indexed_height = chain.height + confirmations - 1,
          .anchor = RawRosterAnchor{.height = chain.height,
                                    .block_hash = display_hex(block_hash),
                                    .coinbase_txid = display_hex(chain.txid),
                                    .roster_epoch = a.roster_epoch,
                                    .snapshot_height = a.snapshot_height,
                                    .member_count = a.member_count,
                                    .merkle_root = display_hex(a.root),
                                    .merkle_root_internal = base::to_hex(a.root),
                                    .payload_hex = base::to_hex(chain.payload),
                                    .confirmations = confirmations,
                                    .final = confirmations >= 60},
          .parse_error = std::nullopt};
}

// Lists members_v2 only, so a v1 chain gives an answer with no members. The tip is the anchor
// block itself here, whereas anchor_answer places it confirmations - 1 blocks higher.
roster_v2::RawRosterV2 roster_v2_answer(const messenger_registration::testing::RosterChain& chain) {
  namespace roster = messenger_registration::roster;
  roster_v2::RawRosterV2 answer;
  answer.leaf_schema = "trst-leaf-v2";
  answer.active = true;
  answer.height = chain.height;
  answer.snapshot_height = chain.attestation.snapshot_height;
  answer.tip_height = chain.height;
  answer.roster_epoch = chain.attestation.roster_epoch;
  answer.member_count = static_cast<int64_t>(chain.members_v2.size());
  // The same root in two spellings: display order, which is byte-reversed, and internal order as
  // the attestation holds it. The node's root is copied from the first, which is what makes
  // root_matches_node true.
  answer.merkle_root = display_hex(chain.attestation.root);
  answer.merkle_root_internal = base::to_hex(chain.attestation.root);
  answer.node_merkle_root = answer.merkle_root;
  answer.root_matches_node = true;
  answer.trep_available = true;
  answer.unit = {"TAV", "100000000", "testnet-0.3.0-closed"};
  for (size_t i = 0; i < chain.members_v2.size(); ++i) {
    const auto& m = chain.members_v2[i];
    roster_v2::RawRosterV2Member raw;
    raw.placement.index = static_cast<uint32_t>(i);
    raw.placement.relay_id = base::to_hex(m.relay_id);
    raw.placement.placement_id = display_hex(roster::trst_placement_v2(m));
    raw.placement.placement_source = "node-v1";
    // Invented stakes of 1000, 2000, 3000 and so on. The registry reports the stake held in
    // members_v1 instead, so the two answers need not show equal amounts.
    raw.stake_sat = 1000 * (i + 1);
    raw.payout_address = payout_address(i);
    raw.leaf_internal = leaf_hex(chain, i);
    raw.service_key_hash = base::to_hex(m.service_key_hash);
    // The reason is given exactly when the hash is empty, so a reader finds one or the other.
    if (m.service_key_hash.empty()) raw.service_key_hash_absent_reason = "no service key";
    // A member without an address has no TREP record: it gets a reason in place of the record and
    // is left out of trep_record_count.
    if (m.addr_kind == AddrKind::None) {
      raw.trep_unavailable_reason = "no TREP record";
    } else {
      // Height and depth belong together, counting both ends: with the chain at 100 the record
      // sits at 90, and blocks 90 to 100 make a depth of 11.
      raw.trep_anchor = roster_v2::RosterTrep{.seq = m.seq,
                                              .valid_until_height = m.valid_until_height,
                                              .tip_height = chain.height,
                                              .addr_type = std::string(addr_type(m.addr_kind)),
                                              .addr = addr_text(m),
                                              .port = m.port,
                                              .anchor_hash = base::to_hex(m.anchor_hash),
                                              .height = chain.height - 10,
                                              .depth = 11,
                                              .source = "node"};
      // A chain may carry fewer descriptors than members, or a descriptor without a next key, and
      // spki_next then stays unset. When present it is written both to the record and to the
      // member, and the two must be equal.
      if (i < chain.descriptors.size() && chain.descriptors[i].tls_spki_next) {
        raw.trep_anchor->spki_next = base::to_hex(*chain.descriptors[i].tls_spki_next);
        raw.spki_next = raw.trep_anchor->spki_next;
      }
      raw.descriptor_hash = raw.trep_anchor->anchor_hash;
      ++answer.trep_record_count;
    }
    answer.members.push_back(std::move(raw));
  }
  return answer;
}

// Walks members_v1 even on a v2 chain, while leaf_hex takes the leaf from members_v2 when there is
// one. The listed leaves therefore follow the chain's version.
RawRosterSnapshot snapshot_answer(const messenger_registration::testing::RosterChain& chain) {
  const auto& a = chain.attestation;
  RawRosterSnapshot answer;
  answer.active = true;
  answer.height = chain.height;
  answer.snapshot_height = a.snapshot_height;
  answer.roster_epoch = a.roster_epoch;
  answer.member_count = static_cast<int64_t>(chain.members_v1.size());
  answer.merkle_root = display_hex(a.root);
  answer.merkle_root_internal = base::to_hex(a.root);
  answer.node_merkle_root = answer.merkle_root;
  answer.root_matches_node = true;
  for (size_t i = 0; i < chain.members_v1.size(); ++i) {
    answer.members.push_back({.index = static_cast<int64_t>(i),
                              .relay_id = base::to_hex(chain.members_v1[i].relay_id),
                              .payout_address = payout_address(i),
                              .leaf_internal = leaf_hex(chain, i)});
  }
  // Sixty confirmations make this anchor final. A caller that wants another depth replaces the
  // anchor afterwards, as serve_projection does.
  answer.anchor = anchor_answer(chain, 60).anchor;
  answer.root_matches_anchor = true;
  return answer;
}

// Gives the data from which the leaves can be computed again. The v1 member fills the common part
// of a row, and the v2 member at the same index adds the registration, service key and TREP
// fields.
RosterRegistry registry_answer(const messenger_registration::testing::RosterChain& chain) {
  RosterRegistry registry;
  for (size_t i = 0; i < chain.members_v1.size(); ++i) {
    const auto& v1 = chain.members_v1[i];
    RosterRegistryRow row;
    row.entry.relay_id = base::to_hex(v1.relay_id);
    // Any non-zero inactive value makes the relay INACTIVE.
    row.entry.status = v1.inactive == 0 ? "ACTIVE" : "INACTIVE";
    row.entry.payout_address = payout_address(i);
    row.entry.payout_key_hash = base::to_hex(v1.payout_key_hash);
    row.entry.owner_key_hash = base::to_hex(v1.owner_key_hash);
    // The text amount is left empty; the stake is carried by amount_sat, taken from the member
    // without change.
    row.entry.stake = RelayStake{.txid = display_hex(v1.stake_txid),
                                 .vout = v1.stake_vout,
                                 .amount = "",
                                 .amount_sat = v1.stake_sat};
    row.entry.register_height = v1.register_height;
    row.last_heartbeat_height = v1.last_heartbeat_height;
    // On a v1 chain members_v2 is empty, so the row keeps its defaults for the fields below.
    if (i < chain.members_v2.size()) {
      const auto& v2 = chain.members_v2[i];
      row.registration_txid = display_hex(v2.registration_txid);
      row.registration_block_hash = display_hex(v2.registration_block_hash);
      row.service_key_hash = base::to_hex(v2.service_key_hash);
      // For a member without an address trep stays unset, matching the roster, where such a member
      // has no trep_anchor.
      if (v2.addr_kind != AddrKind::None) {
        row.trep = RosterTrepPreimage{.seq = v2.seq,
                                      .addr_type = std::string(addr_type(v2.addr_kind)),
                                      .addr = addr_text(v2),
                                      .port = v2.port,
                                      .anchor_hash = base::to_hex(v2.anchor_hash),
                                      .valid_until_height = v2.valid_until_height};
      }
    }
    registry.relays.push_back(std::move(row));
  }
  return registry;
}

// Combines the four other answers so that the boundary cannot disagree with what the separate
// endpoints say about the same chain.
BoundaryAnswer boundary_answer(const messenger_registration::testing::RosterChain& chain) {
  constexpr int64_t kDepth = 60;
  const auto anchor = anchor_answer(chain, kDepth);
  const auto snapshot = snapshot_answer(chain);
  // Not const like its neighbours, because its rows are moved out in the loop below.
  auto registry = registry_answer(chain);
  const auto placed = roster_v2_answer(chain);
  BoundaryAnswer answer;
  answer.active = true;
  answer.boundary_height = chain.height;
  answer.boundary_hash = anchor.anchor->block_hash;
  answer.roster_epoch = chain.attestation.roster_epoch;
  answer.snapshot_height = chain.attestation.snapshot_height;
  answer.leaf_version = chain.attestation.version;
  answer.member_count = snapshot.member_count;
  answer.merkle_root = snapshot.merkle_root;
  answer.merkle_root_internal = snapshot.merkle_root_internal;
  answer.payload_hex = base::to_hex(chain.payload);
  answer.genesis_hash = display_hex(chain.genesis);
  // The registry and the snapshot both have one entry per v1 member in the same order, so one
  // index serves both.
  for (size_t i = 0; i < registry.relays.size(); ++i) {
    answer.leaves_internal.push_back(snapshot.members[i].leaf_internal);
    BoundaryMemberOnWire member;
    member.row = std::move(registry.relays[i]);
    // Placement and TREP data exist for v2 members only; on a v1 chain the member is just its
    // registry row.
    if (i < placed.members.size()) {
      const auto& v2 = placed.members[i];
      member.placement_id = v2.placement.placement_id;
      // Copies the roster's record without its tip_height and source. A member with no record
      // leaves trep unset.
      if (const auto& t = v2.trep_anchor) {
        member.trep = roster_boundary::RawBoundaryTrep{.seq = t->seq,
                                                       .valid_until_height = t->valid_until_height,
                                                       .addr_type = t->addr_type,
                                                       .addr = t->addr,
                                                       .port = t->port,
                                                       .anchor_hash = t->anchor_hash,
                                                       .spki_next = t->spki_next,
                                                       .height = t->height,
                                                       .depth = t->depth};
      }
    }
    answer.members.push_back(std::move(member));
  }
  answer.trep_as_of = "boundary";
  // anchor_answer fills the anchor in every answer it builds, so it can be dereferenced without a
  // check.
  answer.anchor = *anchor.anchor;
  // Taken from the anchor answer, not from the roster, whose tip is the boundary block itself.
  // With kDepth at 60 the tip is 59 above the boundary, which agrees with the confirmations on the
  // next line.
  answer.tip_height = anchor.tip_height;
  answer.confirmations = kDepth;
  answer.selected_by = "latest";
  answer.unit = placed.unit;
  return answer;
}

std::string to_json(const RawRosterAnchorResponse& answer) { return wire_json::to_json(answer); }
std::string to_json(const roster_v2::RawRosterV2& answer) { return wire_json::to_json(answer); }
std::string to_json(const RawRosterSnapshot& answer) { return wire_json::to_json(answer); }
std::string to_json(const RosterRegistry& answer) { return wire_json::to_json(answer); }
std::string to_json(const BoundaryAnswer& answer) { return wire_json::to_json(answer); }

// Needs no chain: members come straight from the descriptors, in their order. Roots, leaves and
// payout addresses keep their defaults, so the answer suits tests of the anchoring of descriptors
// and not of the Merkle root.
roster_v2::RawRosterV2 roster_v2_anchoring(
    const std::vector<messenger_registration::descriptor::SignedRelayDescriptor>& descriptors,
    int64_t tip) {
  roster_v2::RawRosterV2 answer;
  answer.active = true;
  // Roster, snapshot and tip share one height, so the records below, at tip - 10 with depth 11,
  // are counted from the same block.
  answer.height = answer.snapshot_height = answer.tip_height = tip;
  answer.roster_epoch = 5;
  answer.member_count = static_cast<int64_t>(descriptors.size());
  answer.trep_available = true;
  answer.unit = {"TAV", "100000000", "testnet-0.3.0-closed"};
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const auto& d = descriptors[i];
    roster_v2::RawRosterV2Member member;
    member.placement.index = static_cast<uint32_t>(i);
    member.placement.relay_id = base::to_hex(d.descriptor.relay_pubkey);
    // A place of its own for every relay, as the chain gives.
    member.placement.placement_id =
        display_hex(core_crypto::digest::sha256(d.descriptor.relay_pubkey));
    member.placement.placement_source = "node-v1";
    member.stake_sat = 1000 * (i + 1);
    std::optional<std::string> next;
    if (d.tls_spki_next) next = base::to_hex(*d.tls_spki_next);
    // The sequence, expiry and hash are the descriptor's own, so record and descriptor match.
    // Ports count up from 4430, giving the third relay 4432, which keeps relays on the same
    // address apart.
    member.trep_anchor = roster_v2::RosterTrep{.seq = d.seq,
                                               .valid_until_height = d.valid_until_height,
                                               .tip_height = tip,
                                               .addr_type = "ipv4",
                                               .addr = "127.0.0.1",
                                               .port = static_cast<uint16_t>(4430 + i),
                                               .anchor_hash = base::to_hex(d.anchor_hash()),
                                               .spki_next = next,
                                               .height = tip - 10,
                                               .depth = 11,
                                               .source = "node"};
    answer.members.push_back(std::move(member));
  }
  return answer;
}

// The relay_id is the same hex of relay_pubkey that roster_v2_anchoring writes, so a client can
// join the two answers on it. An empty list gives an empty JSON array.
std::string descriptors_answer(
    const std::vector<messenger_registration::descriptor::SignedRelayDescriptor>& descriptors) {
  std::string body = R"({"descriptors":[)";
  for (size_t i = 0; i < descriptors.size(); ++i) {
    if (i) body += ',';
    body += R"({"relay_id":")" + base::to_hex(descriptors[i].descriptor.relay_pubkey) +
            R"(","descriptor":)" + wire_json::to_json(descriptors[i]) + "}";
  }
  return body + "]}";
}

}  // namespace messenger_gateway_client::testing
