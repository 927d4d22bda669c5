/*
 * Runs the mailbox handshake from roster claims to a chosen swarm and checks both its result and
 * the order in which it refuses. A generated roster supplies descriptors, placements and anchors,
 * which from_roster_member joins into entries. The handshake then takes these entries together
 * with the claims, a height, a chain name and a mailbox name. Refusal cases spoil one input at a
 * time, or two where precedence matters, and compare the whole error value. The last test covers
 * heights and repeats that must still pass.
 */
#include "messenger_registration/bootstrap_handshake.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_registration/testing/roster_fixture.h"

namespace {

namespace bh = messenger_registration::bootstrap_handshake;
namespace bootstrap = messenger_registration::bootstrap;
namespace descriptor = messenger_registration::descriptor;
namespace fixture = messenger_registration::testing;
namespace mailbox_pair = messenger_registration::mailbox_pair;
namespace relays = messenger_registration::relays;
namespace roster = messenger_registration::roster;
using bh::HandshakeRefusal;
using bh::RelayEntry;
using DescriptorKind = descriptor::DescriptorError::Kind;

constexpr std::string_view kChain = "tavrin-test";
constexpr std::string_view kMailbox = "handshake-mailbox";
// Lies 21 blocks above the snapshot height 10079 and well below 20000, the last height at which
// the generated descriptors are good, so a refusal at this height comes from the change a case
// makes and not from expiry.
constexpr uint64_t kHeight = 10100;

// Two sources with equal epoch, root and height, the least that the handshake accepts. {0x42} sets
// the first byte of the root and leaves the others zero; the disagreeing case swaps the second
// claim for one with {0x43}.
const std::vector<bootstrap::RosterClaim> kAgreeing = {
    {"gateway", 5, {0x42}, 10079},
    {"anchor relay", 5, {0x42}, 10079},
};

// Seven anchored relays of a generated roster, each with its committed placement and anchor.
struct Relays {
  fixture::RosterChain chain = fixture::roster_chain({.members = 7, .anchored = true});

  // The roster index doubles as the member's own index, and the placement is computed from the
  // same record, so entry(i) joins a descriptor and a member that belong together.
  relays::PlacedRosterMember member(size_t i) const {
    const auto& m = chain.members_v2[i];
    return {static_cast<uint32_t>(i), m.relay_id, roster::trst_placement_v2(m)};
  }
  // Key, sequence number and hash come from the roster record, but tls_spki_next comes from the
  // descriptor at the same index. Both lists must therefore stay in the same order.
  descriptor::DescriptorAnchor anchor(size_t i) const {
    const auto& m = chain.members_v2[i];
    descriptor::DescriptorAnchor a;
    a.relay_pubkey = m.relay_id;
    a.seq = m.seq;
    std::copy(m.anchor_hash.begin(), m.anchor_hash.end(), a.anchor_hash.begin());
    a.tls_spki_next = chain.descriptors[i].tls_spki_next;
    return a;
  }
  // With anchored set to false the entry carries no anchor, and the handshake then judges expiry
  // by the descriptor's own valid_until_height. That path has refusals of its own, NoValidUntil
  // and DescriptorExpired.
  RelayEntry entry(size_t i, bool anchored = true) const {
    return MUST(RelayEntry::from_roster_member(chain.descriptors[i], member(i),
                                               anchored ? std::optional(anchor(i)) : std::nullopt));
  }
  // Takes the first relays in roster order, so position i in the result is roster member i. The
  // refusal cases rely on this when they spoil e[0] or e[5] and expect that relay's key in the
  // error.
  std::vector<RelayEntry> entries(size_t count, bool anchored = true) const {
    std::vector<RelayEntry> out;
    for (size_t i = 0; i < count; ++i) out.push_back(entry(i, anchored));
    return out;
  }
};

// Encodes whatever bytes the key holds, without checking their number, just as the refusals name a
// relay.
std::string hex_of(const descriptor::SignedRelayDescriptor& d) {
  return base::to_hex(d.descriptor.relay_pubkey);
}

// The descriptor moved to the key of `seed` and signed again, valid through `valid_until`.
descriptor::SignedRelayDescriptor resigned(descriptor::SignedRelayDescriptor d, uint8_t seed,
                                           uint32_t valid_until) {
  const auto key = core_crypto::testing::filled_key(seed);
  const auto& pk = key.public_key_bytes();
  d.descriptor.relay_pubkey.assign(pk.begin(), pk.end());
  // The key stands in two places, in the descriptor and in its endpoint, and both are moved
  // together so that they still agree.
  d.descriptor.endpoint.relay_pubkey = d.descriptor.relay_pubkey;
  // Signing comes last because the signature has to match the new key. Sequence number and
  // tls_spki_next are carried over, so only the key and the expiry height change.
  return MUST(descriptor::SignedRelayDescriptor::sign_with(d.descriptor, d.seq, valid_until,
                                                           d.tls_spki_next, key));
}

TEST(BootstrapHandshake, PlacesTheMailboxOnTheFiveBestRelays) {
  const Relays r;
  const auto entries = r.entries(7);
  const auto outcome = bh::handshake(kAgreeing, entries, kHeight, kChain, kMailbox);
  ASSERT_TRUE(outcome.has_value()) << bh::display(outcome.error());
  EXPECT_EQ(outcome->sources, (std::vector<std::string>{"gateway", "anchor relay"}));
  EXPECT_EQ(outcome->roster_epoch, 5u);
  EXPECT_EQ(outcome->roster_root, kAgreeing[0].root);
  EXPECT_EQ(outcome->snapshot_height, 10079u);

  // The same placement computed from the roster alone.
  std::vector<mailbox_pair::RelayPlacement> all;
  for (size_t i = 0; i < 7; ++i) {
    const auto& m = r.chain.members_v2[i];
    all.push_back(
        {base::Bytes(m.relay_id.begin(), m.relay_id.end()), roster::trst_placement_v2(m)});
  }
  std::vector<mailbox_pair::RelayPlacement> expected;
  // swarm_by_placement yields pointers to elements of `all`, so the vector must stay unchanged
  // here; the placements are copied out to be compared by value with the swarm.
  for (const auto* p : mailbox_pair::swarm_by_placement(kChain, kMailbox, all)) {
    expected.push_back(*p);
  }
  // Five of the seven relays are taken, the same number that TooFewRelays reports as needed.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(outcome->swarm, expected);
  // Another mailbox lands elsewhere on the same relays.
  const auto other = MUST(bh::handshake(kAgreeing, entries, kHeight, kChain, "other-mailbox"));
  EXPECT_NE(other.swarm, outcome->swarm);
}

TEST(BootstrapHandshake, FromRosterMember) {
  const Relays r;
  const auto entry = r.entry(3);
  EXPECT_EQ(entry.descriptor, r.chain.descriptors[3]);
  EXPECT_EQ(entry.anchor, r.anchor(3));
  EXPECT_EQ(entry.placement_id, r.member(3).placement_id);

  // The descriptor of relay 3 is offered with the roster record of member 4. This is refused while
  // the entry is built, before any handshake, and the error names both keys.
  const auto foreign =
      RelayEntry::from_roster_member(r.chain.descriptors[3], r.member(4), r.anchor(3));
  EXPECT_EQ(foreign.error(),
            (HandshakeRefusal{HandshakeRefusal::ForeignDescriptor{
                hex_of(r.chain.descriptors[3]), base::to_hex(r.chain.members_v2[4].relay_id)}}));
  EXPECT_EQ(bh::display(foreign.error()), "дескриптор реле " + hex_of(r.chain.descriptors[3]) +
                                              " приложен к члену ростера " +
                                              base::to_hex(r.chain.members_v2[4].relay_id));

  // A key of 31 bytes matches no member. The refusal quotes it as it stands, 31 bytes as 62 hex
  // digits, without padding it; an empty key gives an empty name.
  auto short_key = r.chain.descriptors[3];
  short_key.descriptor.relay_pubkey.pop_back();
  const auto named = RelayEntry::from_roster_member(short_key, r.member(3), std::nullopt);
  const auto& refusal = std::get<HandshakeRefusal::ForeignDescriptor>(named.error().value);
  EXPECT_EQ(refusal.relay.size(), 62u);
  auto no_key = r.chain.descriptors[3];
  no_key.descriptor.relay_pubkey.clear();
  EXPECT_EQ(std::get<HandshakeRefusal::ForeignDescriptor>(
                RelayEntry::from_roster_member(no_key, r.member(3), std::nullopt).error().value)
                .relay,
            "");
}

TEST(BootstrapHandshake, RefusesAtTheFirstRelayThatFails) {
  const Relays r;
  using R = HandshakeRefusal;
  const auto relay0 = hex_of(r.chain.descriptors[0]);
  // Relay 1 moved to a key of its own and signed without expiry.
  const auto no_expiry = resigned(r.chain.descriptors[1], 0x01, 0);
  // Hex of the moved key, not of roster member 1, because a refusal names the key found in the
  // descriptor.
  const auto relay1 = hex_of(no_expiry);
  // Entries are built by a function so that a case can spoil its own fresh copy. An empty text
  // skips the check of the message. The same expiry is reported in two ways: at height 20001 an
  // anchored relay gives DescriptorRefused with ExpiredAtHeight, while one without anchor gives
  // DescriptorExpired.
  const struct Case {
    std::string_view name;
    std::vector<bootstrap::RosterClaim> claims;
    std::function<std::vector<RelayEntry>()> entries;
    uint64_t height;
    R refusal;
    std::string text;
  } cases[] = {
      {"one source, before any descriptor is looked at",
       {kAgreeing[0]},
       [&] {
         auto e = r.entries(5);
         // The broken signature must not show in the result: with a single claim the roster is
         // refused first.
         e[0].descriptor.sig[0] ^= 1;
         return e;
       },
       kHeight,
       R{R::RosterNotAccepted{{bootstrap::AgreementError::Kind::TooFewSources, "", 1}}},
       "ростер не принят: " +
           bootstrap::display({bootstrap::AgreementError::Kind::TooFewSources, "", 1})},
      {"sources that disagree on the root",
       {kAgreeing[0], {"anchor relay", 5, {0x43}, 10079}},
       [&] { return r.entries(5); },
       kHeight,
       R{R::RosterNotAccepted{
           {bootstrap::AgreementError::Kind::RootDiffers, "gateway", 5, "anchor relay"}}},
       ""},
      {"no relays", kAgreeing, [] { return std::vector<RelayEntry>{}; }, kHeight,
       R{R::TooFewRelays{0, 5}}, "принятых реле 0, а рою нужно 5"},
      {"four good relays", kAgreeing, [&] { return r.entries(4); }, kHeight,
       R{R::TooFewRelays{4, 5}}, "принятых реле 4, а рою нужно 5"},
      {"a bad signature, anchored", kAgreeing,
       [&] {
         auto e = r.entries(5);
         e[0].descriptor.sig[3] ^= 1;
         return e;
       },
       kHeight, R{R::DescriptorRefused{relay0, {DescriptorKind::BadSelfSignature}}},
       "дескриптор реле " + relay0 + ": самоподпись не сошлась"},
      {"an anchor of another descriptor", kAgreeing,
       [&] {
         auto e = r.entries(5);
         // The descriptor and its signature stay intact here; only the hash recorded in the anchor
         // changes, so the comparison of the two is what fails.
         e[0].anchor->anchor_hash[0] ^= 1;
         return e;
       },
       kHeight, R{R::DescriptorRefused{relay0, {DescriptorKind::AnchorHashMismatch}}}, ""},
      {"anchored, expired", kAgreeing, [&] { return r.entries(5); }, 20001,
       R{R::DescriptorRefused{relay0, {DescriptorKind::ExpiredAtHeight, 20001, 20000}}},
       "дескриптор реле " + relay0 + ": дескриптор истёк: высота 20001 > 20000"},
      {"anchored, judged at 2^32 - 1 above it", kAgreeing, [&] { return r.entries(5); },
       uint64_t{1} << 40,
       R{R::DescriptorRefused{relay0, {DescriptorKind::ExpiredAtHeight, 4294967295u, 20000}}}, ""},
      {"no anchor, one block past its expiry", kAgreeing, [&] { return r.entries(5, false); },
       20001, R{R::DescriptorExpired{relay0, 20000, 20001}},
       "дескриптор реле " + relay0 + " просрочен: действителен до высоты 20000, сейчас 20001"},
      {"no anchor, a bad signature before the missing expiry", kAgreeing,
       [&] {
         auto e = r.entries(5, false);
         // Assigned directly into a finished entry, since from_roster_member would refuse a
         // descriptor whose key is not that of member 1. The entry now has two faults, no expiry
         // and a flipped signature bit, and the signature has to be reported.
         e[1].descriptor = no_expiry;
         e[1].descriptor.sig[0] ^= 1;
         return e;
       },
       kHeight, R{R::DescriptorRefused{relay1, {DescriptorKind::BadSelfSignature}}}, ""},
      {"no anchor, no expiry", kAgreeing,
       [&] {
         auto e = r.entries(5, false);
         e[1].descriptor = no_expiry;
         return e;
       },
       kHeight, R{R::NoValidUntil{relay1}},
       "дескриптор реле " + relay1 + " не объявил срока (valid_until_height = 0)"},
      {"a good relay without placement after five accepted", kAgreeing,
       [&] {
         auto e = r.entries(6);
         // Five good relays come before this one, yet the handshake still refuses. It examines the
         // remaining entries instead of stopping once it has enough.
         e[5].placement_id.reset();
         return e;
       },
       kHeight, R{R::NoPlacement{hex_of(r.chain.descriptors[5])}},
       "у реле " + hex_of(r.chain.descriptors[5]) +
           " нет placement_id — размещение по нему невозможно"},
      {"one relay offered five times", kAgreeing,
       [&] { return std::vector<RelayEntry>(5, r.entry(2)); }, kHeight, R{R::TooFewRelays{1, 5}},
       "принятых реле 1, а рою нужно 5"},
      {"four relays, one of them twice", kAgreeing,
       [&] {
         auto e = r.entries(4);
         // Five entries but four distinct relays: the count in the refusal is 4, so a repeat does
         // not help to fill the swarm.
         e.push_back(e[1]);
         return e;
       },
       kHeight, R{R::TooFewRelays{4, 5}}, ""},
  };
  for (const auto& c : cases) {
    const auto entries = c.entries();
    const auto got = bh::handshake(c.claims, entries, c.height, kChain, kMailbox);
    // Stops the test at an unexpected success, because error() has no meaning on a result that
    // holds a value.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.refusal) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(bh::display(got.error()), c.text) << c.name;
    }
  }
}

TEST(BootstrapHandshake, AcceptsAtTheEdges) {
  const Relays r;
  // Without anchor a descriptor is good through its valid_until_height.
  EXPECT_TRUE(bh::handshake(kAgreeing, r.entries(5, false), 20000, kChain, kMailbox).has_value());
  // An anchor caps the height at 2^32 - 1, so a descriptor valid through it is still good.
  auto entries = r.entries(5, false);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Seeds 0x90 to 0x94 give five different keys. Equal keys would count as one relay and leave
    // the swarm short.
    entries[i].descriptor =
        resigned(entries[i].descriptor, static_cast<uint8_t>(0x90 + i), 0xffffffffu);
    // The anchor is built from the new descriptor. r.anchor(i) would still hold the roster's key
    // and hash, which no longer fit after signing again.
    descriptor::DescriptorAnchor anchor;
    std::copy_n(entries[i].descriptor.descriptor.relay_pubkey.begin(), 32,
                anchor.relay_pubkey.begin());
    anchor.seq = static_cast<uint32_t>(entries[i].descriptor.seq);
    anchor.anchor_hash = entries[i].descriptor.anchor_hash();
    anchor.tls_spki_next = entries[i].descriptor.tls_spki_next;
    entries[i].anchor = anchor;
  }
  // The largest 64-bit height is judged as 4294967295, which equals valid_until and so still
  // passes; the bound is inclusive.
  EXPECT_TRUE(
      bh::handshake(kAgreeing, entries, std::numeric_limits<uint64_t>::max(), kChain, kMailbox)
          .has_value());
  // A repeat next to five distinct relays is dropped, not refused.
  auto repeated = r.entries(5);
  // The order becomes 0, 1, 4, 2, 3, 4. Inserting an element of the vector into itself is allowed,
  // as insert has to cope with a reference to its own elements. The outcome must equal that of the
  // plain five.
  repeated.insert(repeated.begin() + 2, repeated[4]);
  const auto outcome = MUST(bh::handshake(kAgreeing, repeated, kHeight, kChain, kMailbox));
  EXPECT_EQ(outcome, MUST(bh::handshake(kAgreeing, r.entries(5), kHeight, kChain, kMailbox)));
}

}  // namespace
