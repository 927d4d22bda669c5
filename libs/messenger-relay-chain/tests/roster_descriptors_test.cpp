/*
 * Checks how relay descriptors are accepted, cached and published. Accepting a descriptor takes it
 * through its anchor, its expiry height and the seq floor of its identity, then leaves it in the
 * store's cache with the floor raised. Each test makes its own private store, but the accepted
 * peers and the last verified roster are reached without a store and so are shared by the whole
 * process. Tests touching them filter by identity, clean up, or guard their first checks.
 */
#include "messenger_relay_server/roster_descriptors.h"

#include <gtest/gtest.h>

#include "base/testing/byte_fixtures.h"
#include "descriptor_fixture.h"
#include "json/codec.h"
#include "messenger_relay_server/membership.h"

namespace messenger_relay_server {
namespace {

namespace rd = roster_descriptors;
using base::testing::filled;
using descriptor_testing::anchor_for;
using descriptor_testing::private_store;
using descriptor_testing::public_of;
using descriptor_testing::signed_by;
using messenger_registration::descriptor::SignedRelayDescriptor;
using Refusal = rd::DescriptorRefusal;

// The byte passed to signed_by and public_of ties a descriptor to its key, so equal bytes mean the
// same identity.
constexpr uint8_t kPeer = 0x61;
constexpr uint8_t kOther = 0x62;

// Folds both outcomes into one string, so a single comparison checks the decision and the exact
// refusal text.
std::string refusal_text(const base::Result<void, Refusal>& result) {
  return result ? std::string("accepted") : rd::display(result.error());
}

// The steps build on each other: every acceptance changes the cache and floor that the next call
// is judged against.
TEST(RosterDescriptorCache, AcceptanceRespectsAnchorsAndFloors) {
  auto store = private_store();
  auto key = public_of(kPeer);
  auto first = signed_by(kPeer, 4, 30000);
  auto anchors = std::vector{anchor_for(first)};

  // With no anchors even a properly signed descriptor is refused.
  EXPECT_EQ(refusal_text(rd::accept_descriptor(store, first, {}, 100)),
            "якоря TREP этого реле нет среди якорей проверенного ростера — принять нечем");
  EXPECT_EQ(refusal_text(rd::accept_descriptor(store, first, anchors, 30001)),
            "дескриптор истёк: высота 30001 > 30000");

  // A floor equal to the seq admits the descriptor while none is cached (a lost cache)...
  ASSERT_TRUE(rd::save_floor(store, key, 4));
  EXPECT_EQ(refusal_text(rd::accept_descriptor(store, first, anchors, 100)), "accepted");
  EXPECT_EQ(rd::cached_descriptors(store), std::vector{first});
  // ...and refuses it once one is.
  EXPECT_EQ(refusal_text(rd::accept_descriptor(store, first, anchors, 100)),
            "держим номер 4, предложен 4 — свежий не заменяется старым");

  // Seq 6 after 4 shows that numbers may skip; they need not be consecutive.
  auto newer = signed_by(kPeer, 6, 30000, "https://peer-moved.test");
  EXPECT_EQ(refusal_text(rd::accept_descriptor(store, newer, {anchor_for(newer)}, 100)),
            "accepted");
  EXPECT_EQ(rd::cached_descriptors(store), std::vector{newer});
  // The floor is stored as eight bytes, most significant first. Acceptance itself moved it from
  // the saved 4 to 6.
  base::Bytes six = {0, 0, 0, 0, 0, 0, 0, 6};
  EXPECT_EQ(store.get_meta(std::string(rd::kFloorKeyPrefix) + rd::hex(key)).value(), six);

  // An older descriptor that the chain still anchors cannot come back.
  EXPECT_EQ(refusal_text(rd::accept_descriptor(store, first, anchors, 100)),
            "держим номер 6, предложен 4 — свежий не заменяется старым");
  EXPECT_EQ(rd::cached_descriptors(store), std::vector{newer});
}

// The floor is the larger of the stored value and the cached seq: 5 and 9 give 9, 12 and 9 give
// 12, and with neither there is no floor.
TEST(RosterDescriptorCache, FloorReadsTheStoreAndTheCache) {
  auto key = public_of(kPeer);
  struct Case {
    std::optional<base::Bytes> stored;
    std::optional<uint64_t> cached_seq;
    std::optional<uint64_t> floor;
    const char* error;
  };
  // The stored value must be exactly eight bytes; seven and nine probe both sides of that length.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, nullptr},
      {base::Bytes{0, 0, 0, 0, 0, 0, 0, 5}, 9, 9, nullptr},
      {base::Bytes{0, 0, 0, 0, 0, 0, 0, 12}, 9, 12, nullptr},
      {std::nullopt, 3, 3, nullptr},
      {base::Bytes(7, 0), std::nullopt, std::nullopt,
       "хранилище: нечитаемый пол номера дескриптора"},
      {base::Bytes(9, 0), std::nullopt, std::nullopt,
       "хранилище: нечитаемый пол номера дескриптора"},
  };
  for (const auto& c : cases) {
    auto store = private_store();
    if (c.stored) {
      ASSERT_TRUE(store.put_meta(std::string(rd::kFloorKeyPrefix) + rd::hex(key), *c.stored));
    }
    if (c.cached_seq) {
      // The other identity's seq 99 must not leak in: a floor of 99 here would mean the cache was
      // not filtered by key.
      std::vector cache{signed_by(kPeer, *c.cached_seq, 30000), signed_by(kOther, 99, 30000)};
      descriptor_testing::cache_rows(store, cache);
    }
    auto floor = rd::descriptor_floor(store, key);
    if (c.error) {
      ASSERT_FALSE(floor.has_value());
      EXPECT_EQ(rd::display(floor.error()), c.error);
      auto d = signed_by(kPeer, 20, 30000);
      // An unreadable floor also blocks acceptance. Seq 20 with a matching anchor is refused,
      // because treating the damage as "no floor" would allow a rollback.
      EXPECT_EQ(refusal_text(rd::accept_descriptor(store, d, {anchor_for(d)}, 1)), c.error);
    } else {
      EXPECT_EQ(floor.value(), c.floor);
    }
  }
  // A row that no longer reads as a descriptor is as good as absent, its seq with it.
  auto unreadable = private_store();
  // Starts from a valid row with seq 30 and breaks just its JSON, so the result below shows that
  // 30 is not used.
  auto row = rd::cache_row(signed_by(kPeer, 30, 30000));
  row.json = "{not a descriptor";
  ASSERT_TRUE(unreadable.write_peer_descriptors({.rows = {row}}));
  EXPECT_TRUE(rd::cached_descriptors(unreadable).empty());
  EXPECT_EQ(rd::descriptor_floor(unreadable, key).value(), std::nullopt);
}

// Accepted peers are kept one per identity, and a later note replaces the whole entry, pin
// included.
TEST(RosterDescriptorCache, AcceptedPeersAndTheirPins) {
  // The last argument is the next TLS key. The second descriptor has none, so a leftover filled(9)
  // would show up in the pin comparison.
  auto first = signed_by(kPeer, 1, 30000, "https://peer.test", filled(9));
  auto second = signed_by(kPeer, 2, 30000, "https://Peer2.test/");
  rd::note_accepted(first);
  rd::note_accepted(second);
  auto peers = rd::accepted_peers();
  // Counts by identity instead of list size, since the list may hold peers noted elsewhere in the
  // process.
  auto mine = std::ranges::count_if(
      peers, [&](const AcceptedPeer& p) { return p.identity_hex == rd::hex(public_of(kPeer)); });
  EXPECT_EQ(mine, 1);
  auto peer = std::ranges::find_if(
      peers, [&](const AcceptedPeer& p) { return p.identity_hex == rd::hex(public_of(kPeer)); });
  EXPECT_EQ(peer->endpoint_url, "https://Peer2.test/");
  EXPECT_EQ(peer->pin, messenger_relay_client::RelayTlsPin::from_descriptor_fields(
                           second.descriptor.endpoint.tls_spki, std::nullopt));

  rd::note_accepted(signed_by(kOther, 1, 30000, "https://other.test", filled(5)));
  struct Case {
    const char* url;
    bool found;
  };
  // Trailing slashes are ignored on both sides, but letter case counts: "Peer2" matches as it was
  // noted, "Other" does not match "other".
  for (const Case& c : {Case{"https://other.test", true}, Case{"https://other.test///", true},
                        Case{"https://Other.test", false}, Case{"https://Peer2.test", true},
                        Case{"https://nowhere.test", false}}) {
    auto pin = rd::pin_for_url(c.url);
    EXPECT_EQ(pin.has_value(), c.found) << c.url;
  }
  EXPECT_EQ(rd::pin_for_url("https://other.test")->next, filled(5));
  // The accepted peers outlive the test, so both identities are removed again.
  rd::forget_accepted({rd::hex(public_of(kPeer)), rd::hex(public_of(kOther))});
  EXPECT_FALSE(rd::pin_for_url("https://other.test").has_value());
}

TEST(RosterDescriptorCache, PublishedListsOwnThenAnchoredMembers) {
  auto store = private_store();
  auto own = signed_by(0x70, 3, 40000, "https://own.test");
  // With the tip at 500, a descriptor valid until 500 is still listed and one valid until 499 is
  // dropped.
  auto at_tip = signed_by(kPeer, 1, 500);
  auto expired = signed_by(kOther, 1, 499);
  auto outsider = signed_by(0x63, 1, 40000);
  auto own_cached = signed_by(0x70, 2, 40000, "https://own-old.test");
  std::vector cache{at_tip, expired, outsider, own_cached};
  descriptor_testing::cache_rows(store, cache);

  auto texts = [](const std::vector<SignedRelayDescriptor>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(wire_json::to_json(d));
    return out;
  };
  // Before any verified roster: the own descriptor alone.
  if (!membership::last_verified_roster()) {
    EXPECT_EQ(rd::published(own, store, 500), texts({own}));
    EXPECT_TRUE(rd::published(std::nullopt, store, 500).empty());
  }
  membership::VerifiedRoster roster;
  // Key 0x63 is left out, so its cached descriptor must not be published although it has not
  // expired.
  roster.members = {public_of(0x70), public_of(kPeer), public_of(kOther)};
  membership::note_verified_roster(roster);
  EXPECT_EQ(rd::published(own, store, 500), texts({own, at_tip}));
  // Without a known height expiry cannot be judged, so the expired descriptor is listed too.
  EXPECT_EQ(rd::published(own, store, std::nullopt), texts({own, at_tip, expired}));
  // The cached copy under key 0x70 was held back while the own descriptor was given; without one
  // it is listed like any member's.
  EXPECT_EQ(rd::published(std::nullopt, store, 500), texts({at_tip, own_cached}));
}

}  // namespace
}  // namespace messenger_relay_server
