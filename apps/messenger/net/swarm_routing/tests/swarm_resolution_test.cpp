/*
 * Checks how a mailbox's swarm of relays is found from what a profile has stored. Resolution
 * prefers a signed version 2 list, then a version 1 list, then a swarm verified from the chain,
 * then bootstrap anchors; a stored trust anchor shuts out the last two even when no usable list
 * remains. Tests write one or more sources into a scratch database, resolve at a fixed time, and
 * compare the bases with the placement ranking. Resolving also records TLS pins in the
 * process-wide book, so endpoint tags differ between tests that look at pins.
 */
#include "messenger_app/swarm_routing/swarm_resolution.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/canonical.h"
#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/swarm.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::swarm_routing {
namespace {

namespace t = messenger_app::testing;
using Members = SwarmResolveMembers::Members;
using messaging::MessagingError;
using t::kNow;
constexpr std::string_view kMailbox = "mailbox-one";

std::vector<testing::RelayEndpoint> endpoints(std::string_view tag, int n) {
  std::vector<testing::RelayEndpoint> out;
  for (int i = 0; i < n; ++i) {
    std::string label = std::string(tag) + std::to_string(i);
    out.push_back(testing::endpoint(label, "https://" + label + ".swarm.test", {uint8_t(i), 1}));
  }
  return out;
}

// A result without members gives an empty vector, so NoSource and NoValidList look alike here.
// Tests that care which one came back compare the whole result instead.
std::vector<std::string> bases(const SwarmResolveMembers& resolved) {
  const auto* members = std::get_if<Members>(&resolved.value);
  return members ? bases_of(members->members) : std::vector<std::string>{};
}

// What the placement ranking picks, as base URLs.
std::vector<std::string> ranked(const std::vector<testing::RelayEndpoint>& entries,
                                std::string_view chain_id) {
  // Calls the ranking directly for kMailbox, giving an expected value that does not pass through
  // storage or resolution. It collects https bases, so it suits comparisons made without onion
  // addresses.
  std::vector<std::string> out;
  for (const auto* e : messenger_registration::swarm::swarm_for_mailbox_scored_by(entries, kMailbox,
                                                                                  chain_id, true))
    out.push_back(e->https);
  return out;
}

class SwarmResolution : public ::testing::Test {
 protected:
  // The genesis of the accepted test chain is kept because swarms carrying another genesis are
  // refused when stored.
  void SetUp() override { genesis_ = testing::accepted_test_chain().genesis_hex; }

  // A swarm that passes the chain checks as it stands; tests vary its entries and age, or spoil
  // one field.
  ChainSwarm chain_swarm(std::vector<testing::RelayEndpoint> entries, int64_t verified_at) {
    return ChainSwarm{.chain_id = "testnet",
                      .genesis = genesis_,
                      .roster_epoch = 3,
                      .height = 1000,
                      .anchored = true,
                      .verified_at = verified_at,
                      .endpoints = std::move(entries),
                      .tls_spki_next = {}};
  }
  BootstrapAnchorSwarm anchor_swarm(int n, std::string not_after, int64_t verified_at) {
    BootstrapAnchorSwarm swarm{.chain_id = "testnet",
                               .genesis = genesis_,
                               .serial = 4,
                               .not_after = std::move(not_after),
                               .verified_at = verified_at,
                               .anchors = {}};
    for (int i = 0; i < n; ++i) {
      Sha256 pin{};
      // Starts at 1, so anchor 0 has a digest of 0x01 bytes and not an all-zero one.
      pin.fill(uint8_t(i + 1));
      swarm.anchors.push_back({"https://anchor" + std::to_string(i) + ".swarm.test", pin});
    }
    return swarm;
  }
  // Writes the three version 1 blobs directly: the public key, the list signed by it, and the
  // storing time as eight big-endian bytes. A new key is generated per call, and its presence
  // alone makes the profile one with a trust anchor.
  void store_v1(const std::vector<testing::RelayEndpoint>& entries, int64_t stored_at) {
    auto key = testing::generated_key();
    t::put(db_, kV1PubKey, key.public_key_bytes());
    std::string json = wire_json::to_json(testing::signed_list_v1(key, entries));
    t::put(db_, kV1ListKey, base::as_bytes(json));
    uint8_t at[8];
    base::store_be64(at, uint64_t(stored_at));
    t::put(db_, kV1StoredAtKey, at);
  }

  std::string genesis_;
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(SwarmResolution, NothingStoredIsNoSourceAndTheSelfHostedRelayStandsIn) {
  EXPECT_EQ(resolve_swarm_members_at(db_, kMailbox, false, kNow),
            SwarmResolveMembers{SwarmResolveMembers::NoSource{}});
  // With no address set there is nothing to stand in. Once set, the address comes back trimmed,
  // yet swarm_bases stays empty because a self-hosted relay is not a swarm source.
  EXPECT_EQ(self_host_relay_in_use(db_, kMailbox, false, kNow), std::nullopt);
  ASSERT_TRUE(relay_bootstrap::set_self_host_relay(db_, " https://mine.swarm.test ").has_value());
  EXPECT_EQ(self_host_relay_in_use(db_, kMailbox, false, kNow), "https://mine.swarm.test");
  EXPECT_EQ(swarm_bases(db_, kMailbox, false), std::nullopt);
}

TEST_F(SwarmResolution, VersionTwoListRankedAndPinned) {
  testing::ListKeys keys;
  auto entries = endpoints("v2-", 8);
  // The root key goes in before the list, which cannot be stored without it.
  ASSERT_TRUE(pin_root_pubkey(db_, keys.root.public_key_bytes()).has_value());
  ASSERT_TRUE(store_verified_relay_list_v2_under(
                  BuildChain::of_build(), db_,
                  testing::json_of(testing::signed_list_v2(keys, entries)), "testnet", kNow)
                  .has_value());
  // A chain swarm is never consulted while a list is there.
  ASSERT_TRUE(store_chain_swarm(db_, chain_swarm(endpoints("chain-", 3), kNow)).has_value());
  auto resolved = resolve_swarm_members_at(db_, kMailbox, false, kNow);
  EXPECT_EQ(bases(resolved), ranked(entries, "testnet"));
  const auto& members = std::get<Members>(resolved.value).members;
  // Eight entries are stored and the ranking keeps five, so the comparison above covers the choice
  // and the order of members.
  ASSERT_EQ(members.size(), 5u);
  for (const auto& m : members) {
    // Members from a signed list carry the relay's key; a version 2 list supplies no next pin.
    ASSERT_TRUE(m.relay_key.has_value());
    EXPECT_EQ(m.pin.next, std::nullopt);
  }
  // Every entry's pin is in the book, not only the chosen ones.
  for (const auto& e : entries)
    EXPECT_EQ(relay_pin_for_base(e.https), RelayTlsPin::from_descriptor_fields(e.tls_spki, {}));
  // Past the list's expiry nothing is left, and the trust anchor keeps the chain swarm out.
  EXPECT_EQ(resolve_swarm_members_at(db_, kMailbox, false, 2'000'000'001),
            SwarmResolveMembers{SwarmResolveMembers::NoValidList{}});
}

TEST_F(SwarmResolution, TrustAnchorWithoutListIsNoValidList) {
  ASSERT_TRUE(store_chain_swarm(db_, chain_swarm(endpoints("anchorless-", 3), kNow)).has_value());
  // The same stored swarm is read before and after a root key is pinned. The key alone flips the
  // answer from three members to NoValidList, so a profile that trusts a root does not fall back
  // to a source the root did not sign.
  EXPECT_EQ(bases(resolve_swarm_members_at(db_, kMailbox, false, kNow)).size(), 3u);
  EXPECT_TRUE(rootless_chain_swarm_bases(db_, kMailbox, false, kNow).has_value());
  ASSERT_TRUE(pin_root_pubkey(db_, testing::generated_key().public_key_bytes()).has_value());
  EXPECT_EQ(resolve_swarm_members_at(db_, kMailbox, false, kNow),
            SwarmResolveMembers{SwarmResolveMembers::NoValidList{}});
  EXPECT_EQ(rootless_chain_swarm(db_, kNow), std::nullopt);
  EXPECT_EQ(rootless_chain_swarm_bases(db_, kMailbox, false, kNow), std::nullopt);
}

TEST_F(SwarmResolution, VersionOneListWhileYoung) {
  auto entries = endpoints("v1-", 3);
  // The limit is 7,776,000 seconds, which is 90 days, and the limit itself still counts as young;
  // one second more is too old.
  struct Case {
    int64_t stored_at;
    bool used;
  } cases[] = {
      {kNow - 7'776'000, true},
      {kNow - 7'776'001, false},
      {kNow + 500, true},  // a stored time in the future counts as young
  };
  for (const auto& c : cases) {
    t::TempDir dir;
    // A new database per case keeps a key or list from the previous case out of the result.
    db_ = t::scratch_db(dir);
    store_v1(entries, c.stored_at);
    auto resolved = resolve_swarm_members_at(db_, kMailbox, false, kNow);
    if (c.used) {
      // The ranking takes "testnet" as its chain id for a version 1 list too.
      EXPECT_EQ(bases(resolved), ranked(entries, "testnet")) << c.stored_at;
    } else {
      // The stale list's key is still a trust anchor.
      EXPECT_EQ(resolved, SwarmResolveMembers{SwarmResolveMembers::NoValidList{}}) << c.stored_at;
    }
  }
}

TEST_F(SwarmResolution, ChainSwarmAgeAndNextPins) {
  auto entries = endpoints("age-", 2);
  Sha256 next{};
  next.fill(0x42);
  // The limit is 1,209,600 seconds, or 14 days, inclusive. Unlike the stored time of a version 1
  // list, a verification time even one second in the future makes the swarm unusable.
  struct Case {
    int64_t verified_at;
    bool used;
  } cases[] = {
      {kNow - 1'209'600, true},
      {kNow - 1'209'601, false},
      {kNow + 1, false},
  };
  for (const auto& c : cases) {
    auto swarm = chain_swarm(entries, c.verified_at);
    std::array<uint8_t, 32> key{};
    // Next pins are matched by the relay's public key, not by its base. The key of entry 1 is
    // copied into a fixed 32-byte array, so just that member may come back with a next pin.
    std::copy(entries[1].relay_pubkey.begin(), entries[1].relay_pubkey.end(), key.begin());
    swarm.tls_spki_next = {{key, next}};
    // Storing replaces the swarm of the previous case, so one database serves the whole table.
    ASSERT_TRUE(store_chain_swarm(db_, swarm).has_value());
    auto resolved = resolve_swarm_members_at(db_, kMailbox, false, kNow);
    if (!c.used) {
      // No trust anchor is stored in this test, so an unusable swarm gives NoSource rather than
      // NoValidList.
      EXPECT_EQ(resolved, SwarmResolveMembers{SwarmResolveMembers::NoSource{}}) << c.verified_at;
      continue;
    }
    const auto& members = std::get<Members>(resolved.value).members;
    ASSERT_EQ(members.size(), 2u);
    for (const auto& m : members)
      EXPECT_EQ(m.pin.next, m.base == entries[1].https ? std::optional(next) : std::nullopt);
  }
  // Stored as the documented JSON, pairs as two-element arrays.
  auto stored = messenger_store::get_blob(db_, messenger_store::kChainSwarmKey);
  ASSERT_TRUE(stored.has_value());
  std::string text(stored->begin(), stored->end());
  // Comparing a prefix fixes the order of the leading fields as well as their values.
  EXPECT_TRUE(text.starts_with("{\"chain_id\":\"testnet\",\"genesis\":\"" + genesis_ +
                               "\",\"roster_epoch\":3,\"height\":1000,\"anchored\":true,"))
      << text;
  // The three brackets are the list, the pair, and the key written as an array of byte values.
  EXPECT_NE(text.find("\"tls_spki_next\":[[["), std::string::npos) << text;
}

// A send's many members resolved from one read of the sources get what each resolution alone
// gets, whatever source answers: the members of each mailbox, not the first one's.
TEST_F(SwarmResolution, SourcesReadOnceAnswerEachMailboxAsAResolutionAlone) {
  testing::ListKeys keys;
  // One setup per outcome: version 2 list, version 1 list, chain swarm, bootstrap anchors, a root
  // key without a list, and an empty profile. The order matters, because the check at the end of
  // the loop picks the ranked sources by index.
  const std::vector<std::function<void()>> setups = {
      [&] {
        ASSERT_TRUE(pin_root_pubkey(db_, keys.root.public_key_bytes()).has_value());
        ASSERT_TRUE(store_verified_relay_list_v2_under(
                        BuildChain::of_build(), db_,
                        testing::json_of(testing::signed_list_v2(keys, endpoints("v2-", 9))),
                        "testnet", kNow)
                        .has_value());
      },
      [&] { store_v1(endpoints("v1-", 9), kNow); },
      [&] {
        ASSERT_TRUE(store_chain_swarm(db_, chain_swarm(endpoints("c-", 9), kNow)).has_value());
      },
      [&] {
        ASSERT_TRUE(
            store_bootstrap_anchor_swarm(db_, anchor_swarm(3, "2099-01-01T00:00:00Z", kNow))
                .has_value());
      },
      [&] { ASSERT_TRUE(pin_root_pubkey(db_, keys.root.public_key_bytes()).has_value()); },
      [] {},
  };
  for (size_t setup = 0; setup < setups.size(); ++setup) {
    t::TempDir dir;
    db_ = t::scratch_db(dir);
    setups[setup]();
    // Created after the setup has written its data and outside the mailbox loop, so its 24
    // resolutions share one reading. The reference call beside it reads the database afresh each
    // time.
    SwarmSources sources(db_, kNow);
    std::set<std::vector<std::string>> swarms;
    for (int m = 0; m < 12; ++m) {
      const std::string mailbox = "mailbox-" + std::to_string(m);
      for (bool onion : {false, true}) {
        const SwarmResolveMembers resolved = sources.resolve(mailbox, onion);
        EXPECT_EQ(resolved, resolve_swarm_members_at(db_, mailbox, onion, kNow))
            << "setup " << setup << ", " << mailbox;
        swarms.insert(bases(resolved));
      }
    }
    // The ranked lists give the mailboxes swarms of their own.
    if (setup < 3) {
      // Nine entries for a swarm of five leave room for different choices. Setups 3 to 5 are left
      // out because their answer does not depend on the mailbox: the same three anchors, or no
      // members.
      EXPECT_GT(swarms.size(), 1u) << "setup " << setup;
    }
  }
}

TEST_F(SwarmResolution, ProfilePinsRememberedWithoutResolving) {
  // A chain swarm verified now: remember_profile_pins reads the system clock.
  auto entries = endpoints("profile-pins-", 2);
  ASSERT_TRUE(store_chain_swarm(db_, chain_swarm(entries, std::time(nullptr))).has_value());
  // Confirms that the book knows nothing of these hosts yet, so the pins found below must come
  // from remember_profile_pins. A tag shared with another test in this process could break this.
  EXPECT_EQ(relay_pin_for_base(entries[0].https), std::nullopt);
  remember_profile_pins(db_);
  for (const auto& e : entries)
    EXPECT_EQ(relay_pin_for_base(e.https), RelayTlsPin::from_descriptor_fields(e.tls_spki, {}));
  // swarm_bases takes no time argument either, which is why the swarm has to be fresh by the
  // system clock and not by kNow.
  auto resolved_bases = swarm_bases(db_, kMailbox, false);
  ASSERT_TRUE(resolved_bases.has_value());
  EXPECT_EQ(*resolved_bases, ranked(entries, "testnet"));
}

TEST_F(SwarmResolution, ChainSwarmOfAnotherChainOrEmptyIsRefused) {
  auto foreign = chain_swarm(endpoints("foreign-", 2), kNow);
  // The chain id is right and just the genesis differs; the next case does the reverse. Either
  // mismatch alone is enough for a refusal.
  foreign.genesis = std::string(64, '0');
  EXPECT_EQ(store_chain_swarm(db_, foreign).error(), MessagingError(MessagingError::Kind::Crypto));
  foreign = chain_swarm(endpoints("foreign-", 2), kNow);
  foreign.chain_id = "mainnet";
  EXPECT_EQ(store_chain_swarm(db_, foreign).error(), MessagingError(MessagingError::Kind::Crypto));
  EXPECT_EQ(store_chain_swarm(db_, chain_swarm({}, kNow)).error(),
            MessagingError(MessagingError::Kind::Crypto));
  // A failing write is the store's failure, not a refusal.
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }).has_value());
  // This swarm would otherwise be accepted, so the error can come only from the cancelled database
  // operation.
  EXPECT_EQ(store_chain_swarm(db_, chain_swarm(endpoints("ok-", 1), kNow)).error(),
            MessagingError(MessagingError::Kind::Store));
  EXPECT_EQ(
      store_bootstrap_anchor_swarm(db_, anchor_swarm(1, "2099-01-01T00:00:00Z", kNow)).error(),
      MessagingError(MessagingError::Kind::Store));
}

TEST_F(SwarmResolution, BootstrapAnchorsUnrankedUntilNotAfter) {
  ASSERT_TRUE(
      store_bootstrap_anchor_swarm(db_, anchor_swarm(7, "2023-11-14T22:13:20Z", kNow)).has_value());
  auto resolved = resolve_swarm_members_at(db_, kMailbox, false, kNow);  // now is not_after
  ASSERT_TRUE(std::holds_alternative<Members>(resolved.value));
  const auto& members = std::get<Members>(resolved.value).members;
  ASSERT_EQ(members.size(), 7u);  // no ranking and no size limit
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].base, "https://anchor" + std::to_string(i) + ".swarm.test");
    // Anchors carry no relay key, so a member made from one has none, though its pin is still
    // recorded in the book under its base.
    EXPECT_EQ(members[i].relay_key, std::nullopt);
    EXPECT_EQ(relay_pin_for_base(members[i].base + "/"), members[i].pin);
  }
  // The end time is inclusive: the anchors served at exactly not_after and are gone one second
  // later. No trust anchor is stored, hence NoSource.
  EXPECT_EQ(resolve_swarm_members_at(db_, kMailbox, false, kNow + 1),
            SwarmResolveMembers{SwarmResolveMembers::NoSource{}});

  // Storing succeeds in these cases; the date form and the age are judged on reading. The last two
  // rows use a far-off end date, so the verification time is what rules them out: one second past
  // 14 days, or one second in the future.
  struct Case {
    std::string not_after;
    int64_t verified_at;
  } unusable[] = {
      {"2023-11-14 22:13:20Z", kNow},  // not the 20-character form
      {"2023-11-14T22:13:20", kNow},   // no Z
      {"2099-01-01T00:00:00Z", kNow - 1'209'601},
      {"2099-01-01T00:00:00Z", kNow + 1},
  };
  for (const auto& c : unusable) {
    ASSERT_TRUE(
        store_bootstrap_anchor_swarm(db_, anchor_swarm(2, c.not_after, c.verified_at)).has_value());
    EXPECT_EQ(stored_bootstrap_anchor_swarm(db_, kNow), std::nullopt) << c.not_after;
  }
  // Clearing removes the blob itself, whereas an unusable swarm stays stored and is just not
  // returned.
  clear_bootstrap_anchor_swarm(db_);
  EXPECT_EQ(messenger_store::get_blob(db_, kAnchorSwarmKey), std::nullopt);
}

TEST_F(SwarmResolution, AnchorSwarmFromTheFile) {
  messenger_registration::bootstrap::TavrinBootstrapV1 file;
  file.chain_id = "testnet";
  file.genesis_hash = " " + genesis_ + " ";
  file.serial = 9;
  file.not_after = " 2099-01-01T00:00:00Z ";
  // Upper-case hex is accepted: the pin reads back as lower-case text further down.
  std::string pin(64, 'A');
  auto anchor = [&](std::string endpoint, std::optional<std::string> spki) {
    messenger_registration::bootstrap::BootstrapAnchor a;
    a.endpoint = std::move(endpoint);
    a.spki_sha256 = std::move(spki);
    return a;
  };
  file.anchors = {
      anchor("https://one.anchor.test", pin),
      anchor(" https://one.anchor.test/ ", pin),  // the same base once
      anchor("http://cleartext.anchor.test", pin),
      anchor("https://nopin.anchor.test", std::nullopt),
      anchor("https://shortpin.anchor.test", std::string(63, 'a')),
      anchor("https://two.anchor.test//", " " + std::string(64, 'b') + " "),
  };
  // Six anchors become two. The second repeats the first once spaces and the slash are trimmed,
  // and the cleartext base, the missing pin and the 63-digit pin are dropped without failing the
  // whole file. Chain fields are trimmed too.
  auto swarm = BootstrapAnchorSwarm::from_file(file, kNow);
  EXPECT_EQ(swarm.genesis, genesis_);
  EXPECT_EQ(swarm.not_after, "2099-01-01T00:00:00Z");
  EXPECT_EQ(swarm.serial, 9u);
  ASSERT_EQ(swarm.anchors.size(), 2u) << wire_json::to_json(swarm);
  EXPECT_EQ(swarm.anchors[0].base, "https://one.anchor.test");
  EXPECT_EQ(base::to_hex(swarm.anchors[0].spki_sha256), std::string(64, 'a'));
  EXPECT_EQ(swarm.anchors[1].base, "https://two.anchor.test");
  // Equal positions mean that the longer text starts right where the anchors field does. It shows
  // an anchor written as a two-element array with its digest as byte numbers: hex aa is 170.
  EXPECT_EQ(wire_json::to_json(swarm).find("\"anchors\":[[\"https://one.anchor.test\",[170,"),
            wire_json::to_json(swarm).find("\"anchors\""));
}

TEST_F(SwarmResolution, OnionAddresses) {
  auto entries = endpoints("onion-", 3);
  entries[0].onion = "aaaa.onion:443";
  entries[1].onion = "";  // present but empty: dropped, never reached by its https base
  ASSERT_TRUE(store_chain_swarm(db_, chain_swarm(entries, kNow)).has_value());
  // Three outcomes in onion mode: entry 0 is reached by its onion address with the port kept,
  // entry 1 is dropped for its empty one, and entry 2, which has none set, falls back to its https
  // base.
  auto onion = bases(resolve_swarm_members_at(db_, kMailbox, true, kNow));
  EXPECT_EQ(onion.size(), 2u);
  EXPECT_NE(std::find(onion.begin(), onion.end(), "aaaa.onion:443"), onion.end());
  EXPECT_NE(std::find(onion.begin(), onion.end(), entries[2].https), onion.end());
  // Without onion mode the onion field plays no part, so entry 1 is back and the count is three.
  auto direct = bases(resolve_swarm_members_at(db_, kMailbox, false, kNow));
  EXPECT_EQ(direct.size(), 3u);
}

TEST_F(SwarmResolution, VersionOneQueries) {
  auto entries = endpoints("q-", 3);
  entries[0].bridge = "obfs4 192.0.2.1:443 cert=x";
  // A bridge made of blanks counts as none, so the query below returns a single line.
  entries[1].bridge = "  ";
  entries[2].onion = "qqqq.onion";
  store_v1(entries, kNow - 99'999'999);  // too old to resolve, still read by the queries
  EXPECT_EQ(relay_list_bridges(db_), std::vector<std::string>{"obfs4 192.0.2.1:443 cert=x"});
  EXPECT_TRUE(has_onion_endpoint(db_));
  auto labeled = swarm_labeled(db_, kMailbox, true);
  ASSERT_EQ(labeled.size(), 3u);
  // The ranking decides the order of the pairs, so they are checked by label and not by position.
  // With onion asked for, q-2 shows its onion host, while q-0 has none and shows its https host
  // without the scheme.
  for (const auto& [label, host] : labeled) {
    if (label == "q-2") {
      EXPECT_EQ(host, "qqqq.onion");
    }
    if (label == "q-0") {
      EXPECT_EQ(host, "q-0.swarm.test");
    }
  }
}

}  // namespace
}  // namespace messenger_app::swarm_routing
