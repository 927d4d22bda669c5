/*
 * Checks the storage of signed relay lists: which root key may be pinned, which lists may replace
 * the stored one, and which reasons are reported for a list that is turned down. A test signs a
 * list with the fixture's keys, passes its JSON to the storing or the judging function, and reads
 * the encrypted database back. A root key has to be pinned before a list can be stored. Epoch and
 * version floors live in the database beside the list and survive a reset, so the order of calls
 * within a test matters.
 */
#include "messenger_app/swarm_routing/relay_list_store.h"

#include <gtest/gtest.h>

#include "base/canonical.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::swarm_routing {
namespace {

namespace t = messenger_app::testing;
using R = RelayListRejection;
using messaging::MessagingError;
using t::kNow;

class RelayListStore : public ::testing::Test {
 protected:
  void SetUp() override { testing::accepted_test_chain(); }

  // Signs with the fixture's keys and endpoints. The epoch and version arguments overwrite
  // whatever the given terms hold, so setting those two fields in terms has no effect here.
  std::string list(uint64_t epoch, uint32_t version, testing::ListTerms terms = {}) {
    terms.epoch = epoch;
    terms.version = version;
    return testing::json_of(testing::signed_list_v2(keys_, endpoints_, terms));
  }
  // ASSERT_TRUE returns from this helper alone; a failure is recorded, but the calling test goes
  // on.
  void pin_root() { ASSERT_TRUE(pin_root_pubkey(db_, keys_.root.public_key_bytes()).has_value()); }
  messaging::Result<size_t> store(const std::string& json) {
    return store_verified_relay_list_v2_under(BuildChain::of_build(), db_, json, "testnet", kNow);
  }
  // Returns the reasons in the order they were found. The tests compare whole vectors, so a
  // changed order or an extra reason fails them.
  std::vector<R> judge(const std::string& json, std::string_view label = "testnet") {
    return observe_relay_list_rejections_under(BuildChain::of_build(), db_, json, label, kNow);
  }

  // Members are built in declaration order and destroyed in reverse, so the directory must stand
  // before the database that lives in it.
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
  testing::ListKeys keys_;
  std::vector<testing::RelayEndpoint> endpoints_ = {testing::endpoint("a", "https://a.list.test"),
                                                    testing::endpoint("b", "https://b.list.test")};
};

TEST_F(RelayListStore, RootKeyAndTrustAnchor) {
  EXPECT_FALSE(trust_anchor_present(db_));
  EXPECT_EQ(pinned_root(db_), std::nullopt);
  // Not a point on the curve: refused, nothing stored.
  Ed25519Key bad{};
  bad.fill(0xFF);
  // In the Ed25519 encoding the top bit of the last byte is the sign of x. With it clear, the
  // remaining bits give y = 2^255 - 1, which lies above the field prime 2^255 - 19.
  bad[31] = 0x7F;
  auto refused = pin_root_pubkey(db_, bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), MessagingError(MessagingError::Kind::Crypto));
  EXPECT_FALSE(trust_anchor_present(db_));
  pin_root();
  EXPECT_TRUE(trust_anchor_present(db_));
  EXPECT_EQ(pinned_root(db_), keys_.root.public_key_bytes());
  // One byte of anything is a trust anchor, though not a usable key.
  t::TempDir other;
  auto db = t::scratch_db(other);
  // Written straight to the store, past the check in pin_root_pubkey. The version 1 key slot
  // counts as an anchor by being non-empty, while pinned_pubkey also demands a usable key.
  t::put(db, kV1PubKey, base::Bytes{1});
  EXPECT_TRUE(trust_anchor_present(db));
  EXPECT_EQ(pinned_pubkey(db), std::nullopt);
}

TEST_F(RelayListStore, ListsOnlyMoveForward) {
  // Nothing stored without a root key.
  EXPECT_FALSE(store(list(7, 3)).has_value());
  pin_root();
  EXPECT_EQ(stored_epoch(db_), 0u);
  // Epoch is compared first and version breaks ties. After 7/4 is stored, 7/3 is older and 6/9
  // fails on its epoch despite the high version; 8/0 passes because its epoch is newer, and then
  // 7/9 is too old. Storing the same pair twice is allowed.
  struct Step {
    uint64_t epoch;
    uint32_t version;
    bool stored;
  } steps[] = {
      {7, 3, true},  {7, 3, true}, {7, 4, true},  {7, 3, false},
      {6, 9, false}, {8, 0, true}, {7, 9, false},
  };
  for (const auto& s : steps) {
    auto result = store(list(s.epoch, s.version));
    ASSERT_EQ(result.has_value(), s.stored) << s.epoch << "/" << s.version;
    if (s.stored) {
      // The returned count is the number of endpoints in the list, two in this fixture.
      EXPECT_EQ(*result, 2u);
    }
    if (!s.stored) {
      EXPECT_EQ(result.error(), MessagingError(MessagingError::Kind::Crypto));
    }
  }
  EXPECT_EQ(stored_epoch(db_), 8u);
  EXPECT_EQ(stored_version(db_), 0u);
  // The entry starts with the epoch as eight big-endian bytes, and the JSON text begins at byte
  // 12. Comparing it with a newly signed list(8, 0) works because Ed25519 signatures are
  // deterministic: the same key and content give the same bytes.
  auto entry = messenger_store::get_blob(db_, kV2FloorKey);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(std::string(entry->begin() + 12, entry->end()), list(8, 0));
  EXPECT_EQ(base::load_be64(entry->data()), 8u);
  EXPECT_TRUE(stored_v2_json(db_).has_value());
  EXPECT_EQ(verified_relay_list_v2_now(db_, kNow)->size(), 2u);

  // The reset drops the list and keeps the floors.
  ASSERT_TRUE(reset_relay_list(db_).has_value());
  EXPECT_EQ(stored_epoch(db_), 8u);
  EXPECT_EQ(stored_version(db_), 0u);
  EXPECT_EQ(stored_v2_json(db_), std::nullopt);
  EXPECT_EQ(verified_relay_list_v2_now(db_, kNow), std::nullopt);
  // With the list gone, the kept floor of 8/0 still turns down 7/9, while 8/0 itself equals the
  // floor and may be stored again.
  EXPECT_FALSE(store(list(7, 9)).has_value());
  EXPECT_TRUE(store(list(8, 0)).has_value());
}

TEST_F(RelayListStore, StoredTextOfAnotherChainIsNotRead) {
  pin_root();
  testing::ListTerms mainnet;
  mainnet.chain_id = mainnet.delegation_chain_id = "mainnet";
  std::string foreign = list(1, 1, mainnet);
  EXPECT_FALSE(
      store_verified_relay_list_v2_under(BuildChain::of_build(), db_, foreign, "mainnet", kNow)
          .has_value());
  // A text that got into the store by other means is still refused when read.
  base::Bytes entry(12, 0);
  // Twelve zero bytes stand in for the header, followed by the foreign text, so the entry has the
  // right layout and the read has to fail on the chain.
  entry.insert(entry.end(), foreign.begin(), foreign.end());
  t::put(db_, kV2FloorKey, entry);
  EXPECT_EQ(stored_v2_json(db_), std::nullopt);
  auto refusal = relay_list_chain_refusal_under(BuildChain::of_build(), foreign);
  ASSERT_TRUE(refusal.has_value());
  // The subject, Russian for "relay list", names the part with the foreign chain. When the list's
  // own chain fits and just the delegation's does not, as below, the subject names the delegation
  // instead.
  EXPECT_EQ(refusal->subject, "список реле");
  testing::ListTerms delegation;
  delegation.delegation_chain_id = "mainnet";
  refusal = relay_list_chain_refusal_under(BuildChain::of_build(), list(1, 1, delegation));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->subject, "делегация списка реле");
  // Text that cannot be parsed names no chain, so it is not a chain refusal; judge reports such
  // text as Malformed.
  EXPECT_EQ(relay_list_chain_refusal_under(BuildChain::of_build(), "{"), std::nullopt);
}

TEST_F(RelayListStore, RejectionsOfAFetchedList) {
  // Lets a case edit the default terms before signing. Epoch 5 and version 1 are applied
  // afterwards by list().
  auto with = [&](auto change) {
    testing::ListTerms terms;
    change(terms);
    return list(5, 1, terms);
  };
  // No root key: reported first, and no signature is looked at.
  EXPECT_EQ(judge(list(5, 1)), std::vector<R>{R::NotConfigured});
  pin_root();
  EXPECT_EQ(judge("not json"), std::vector<R>{R::Malformed});
  EXPECT_EQ(judge(list(5, 1)), std::vector<R>{});

  auto unplaced = endpoints_;
  unplaced[1].placement_id = {};
  testing::ListTerms expired;
  expired.expires_at = kNow - 1;
  // Two defects in one list show that reasons accumulate instead of stopping at the first. One of
  // the two entries lacking a placement is enough for NoPlacement.
  std::string expired_unplaced = testing::json_of(testing::signed_list_v2(keys_, unplaced, [&] {
    testing::ListTerms t = expired;
    t.epoch = 5;
    return t;
  }()));
  EXPECT_EQ(judge(expired_unplaced), (std::vector<R>{R::NoPlacement, R::Expired}));
  auto plain = endpoints_;
  plain[0].https = "http://r.example";
  EXPECT_EQ(judge(testing::json_of(testing::signed_list_v2(keys_, plain, {.epoch = 5}))),
            std::vector<R>{R::RefusedBase});

  // "test" agrees with the build's "testnet" but is not the expected label byte for byte.
  std::string synonym = with([](auto& t) { t.chain_id = "test"; });
  EXPECT_EQ(judge(synonym), std::vector<R>{R::WrongChain});
  // Two separate checks fire: the label differs from the expected "testnet", and the chain is also
  // foreign to the build.
  EXPECT_EQ(judge(with([](auto& t) { t.chain_id = t.delegation_chain_id = "mainnet"; })),
            (std::vector<R>{R::WrongChain, R::ForeignChain}));
  EXPECT_EQ(judge(with([](auto& t) { t.not_before = kNow + 1; })),
            std::vector<R>{R::OutsideDelegation});
  EXPECT_EQ(judge(with([](auto& t) { t.not_after = kNow - 1; })),
            std::vector<R>{R::OutsideDelegation});
  EXPECT_EQ(judge(testing::json_of(testing::signed_list_v2(keys_, {}, {.epoch = 5}))),
            std::vector<R>{R::Empty});

  // This store sets the floor to 6/2, so it has to follow the epoch 5 cases above, which would
  // otherwise gain a Rollback. The signature cases below use epoch 7 to stay above it.
  ASSERT_TRUE(store(list(6, 2)).has_value());
  EXPECT_EQ(judge(list(5, 9)), std::vector<R>{R::Rollback});
  EXPECT_EQ(judge(list(6, 1)), std::vector<R>{R::Rollback});
  EXPECT_EQ(judge(list(6, 2)), std::vector<R>{});

  // Signed by another root, or with a spoiled list signature.
  testing::ListKeys other;
  auto foreign_root = testing::signed_list_v2(other, endpoints_, {.epoch = 7});
  EXPECT_EQ(judge(testing::json_of(foreign_root)), std::vector<R>{R::ForeignRoot});
  auto spoiled = testing::signed_list_v2(keys_, endpoints_, {.epoch = 7});
  // One flipped bit leaves the JSON well formed, so the signature check is what fails.
  spoiled.list_sig[0] ^= 1;
  EXPECT_EQ(judge(testing::json_of(spoiled)), std::vector<R>{R::BadSignature});
}

TEST_F(RelayListStore, StoreFailuresAreStore) {
  pin_root();
  // From here on database operations are cancelled, so the root key is pinned first. The error
  // must be Store, which tells a failed database from a list refused as Crypto.
  ASSERT_TRUE(db_.cancel_operations_when([] { return true; }).has_value());
  auto result = store(list(1, 1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), MessagingError(MessagingError::Kind::Store));
  auto reset = reset_relay_list(db_);
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error(), MessagingError(MessagingError::Kind::Store));
}

}  // namespace
}  // namespace messenger_app::swarm_routing
