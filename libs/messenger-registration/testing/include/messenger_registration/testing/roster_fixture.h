// A generated relay roster carried all the way to the coinbase that commits it: members, their
// leaves and root, the TRST payload, a legacy or segwit coinbase with its txid. Each variant
// breaks exactly one step, so a check further up can be shown to catch it. Members follow one
// pattern (member i has relay id bytes 0x11 * (i + 1)), so tables frozen from another program
// can describe them. For tests only; plain values, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/roster.h"

namespace messenger_registration::testing {

// The genesis hash of the tests' chain: bytes 0, 1, …, 31 in internal order.
roster::Hash32 test_genesis();
// The tests' chain as the closed test network: leaves of version 2 from height 10,080.
roster::RosterNetworks test_networks();

// The first `count` (at most 15) members of the pattern, ascending by relay id.
std::vector<roster::TrstMemberV1> sample_members_v1(size_t count);
// Member 0 announces 127.0.0.1:443 with a service key, member 1 has no descriptor, member 2 an
// onion address without a service key; the pattern repeats.
std::vector<roster::TrstMemberV2> sample_members_v2(size_t count);

base::Bytes trst_payload(const roster::TrstAttestation& attestation);
// OP_RETURN pushing `data`: directly when it can, else with OP_PUSHDATA1 (or when asked).
base::Bytes op_return_script(base::ByteView data, bool pushdata1 = false);

enum class RosterBreak : uint8_t {
  None,
  MemberOutOfOrder,  // the first two members swapped
  MemberInactive,    // the last member marked inactive
  MemberChanged,     // a member's field changed after the root was taken
  CountOff,          // the attestation counts one member more
  PayloadShort,      // the TRST push is 48 bytes
  PayloadVersion,    // the payload's version byte is 3
  SecondTrst,        // a second, valid TRST output follows
  NoTrst,            // the TRST output is missing
  TxidOff,           // the proven txid is not the coinbase's
};

struct RosterChain {
  roster::Hash32 genesis{};
  // Every member's v1 record (a registry row's fields under both versions, the leaf under 1).
  std::vector<roster::TrstMemberV1> members_v1;
  std::vector<roster::TrstMemberV2> members_v2;  // for leaf version 2
  // Anchored chains: member i's signed descriptor, its hash the anchor of the member's TREP.
  std::vector<descriptor::SignedRelayDescriptor> descriptors;
  roster::TrstAttestation attestation;
  base::Bytes payload;    // the 49 (or, broken, 48) bytes in the coinbase
  base::Bytes coinbase;   // raw transaction
  roster::Hash32 txid{};  // what a header walk would prove (broken by TxidOff)
  uint32_t height = 0;    // of the block the coinbase opens
};

struct RosterChainShape {
  uint8_t version = 2;
  size_t members = 3;
  uint32_t roster_epoch = 5;
  uint32_t snapshot_height = 10079;
  bool segwit = false;
  bool pushdata1 = false;
  // Version 2 only: the members are relays with Ed25519 keys (seeds of 32 bytes 0x41 + i,
  // members in ascending key order), member i announcing 127.0.0.1:(4430 + i) with a service
  // key, its descriptor signed with seq 7, valid through height 20,000, with a next TLS key.
  bool anchored = false;
  RosterBreak broken = RosterBreak::None;
  // Version 1 only: members with these relay ids, taken in ascending order, in place of the
  // pattern's, as many as given (the pattern stops at 15); `members` is then ignored.
  std::vector<roster::Hash32> relay_ids;
  // The chain the roster belongs to, in internal order; test_genesis() when unset.
  std::optional<roster::Hash32> genesis;
};

RosterChain roster_chain(const RosterChainShape& options);

// A coinbase at `height` paying 50 coins to a P2WPKH script, followed by outputs of `scripts`.
base::Bytes coinbase_bytes(const std::vector<base::Bytes>& scripts, uint32_t height, bool segwit);

}  // namespace messenger_registration::testing
